# tallyfern_area(NAME DIR...) makes the static library tallyfern_NAME from the .cpp files
# directly in each DIR. Sources are globbed so that adding a file needs no edit here.
function(tallyfern_area name)
    set(sources)
    foreach(dir IN LISTS ARGN)
        file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
        list(APPEND sources ${found})
    endforeach()
    if(NOT sources)
        # An area with no sources yet still takes part in the link chain.
        set(sources ${CMAKE_CURRENT_BINARY_DIR}/empty_${name}.cpp)
        file(WRITE ${sources} "")
    endif()
    add_library(tallyfern_${name} STATIC ${sources})
    target_include_directories(tallyfern_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
endfunction()

# tallyfern_test_area(LABEL LIBRARY) makes the test program test_LABEL from tests/LABEL/*.cpp,
# linked with LIBRARY and the test kit, and registers each test with CTest under LABEL.
function(tallyfern_test_area label library)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${label}/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(test_${label} ${sources})
    target_link_libraries(test_${label} PRIVATE ${library} tallyfern_testkit GTest::gmock GTest::gtest_main)
    target_compile_definitions(test_${label} PRIVATE
        TALLYFERN_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
        TALLYFERN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    gtest_discover_tests(test_${label}
        PROPERTIES LABELS ${label}
        DISCOVERY_TIMEOUT 120)
endfunction()
