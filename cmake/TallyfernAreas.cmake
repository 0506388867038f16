# The area graph. Each area of src/ declares itself in src/<area>/area.cmake with one call:
#
#   tallyfern_area(<name> LAYER <layer> DEPENDS <areas...> [LIBS <targets...>] [TESTS <label>]
#                  [GROUP <label>])
#
# src/area_layers.cmake lists the layers from the bottom up; an area depends only on areas of its
# own layer or of a layer below it (the layout test checks that, and that the graph has no cycle).
#
# It makes the static library tallyfern_<name> (a slash in the name becomes an underscore) from
# the .cpp files of src/<name>/ and its subfolders, except subfolders that are areas of their own.
# DEPENDS names exactly the areas whose headers the area includes; the layout test checks that
# against the sources. Each TESTS label makes test_<label> from tests/<label>/*.cpp, linked with
# this area and the test kit, registered with CTest under that label (and under the GROUP label
# too, so that one label can run the tests of several areas, e.g. all API-key providers).

function(tallyfern_area_target out name)
    string(REPLACE "/" "_" target "tallyfern_${name}")
    set(${out} ${target} PARENT_SCOPE)
endfunction()

function(tallyfern_area name)
    cmake_parse_arguments(PARSE_ARGV 1 AREA "" "GROUP;LAYER" "DEPENDS;LIBS;TESTS")
    get_property(layers GLOBAL PROPERTY TALLYFERN_LAYERS)
    if(NOT AREA_LAYER IN_LIST layers)
        message(FATAL_ERROR "Area ${name} names the layer '${AREA_LAYER}', which src/area_layers.cmake does not list.")
    endif()
    set(dir ${PROJECT_SOURCE_DIR}/src/${name})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    file(GLOB_RECURSE inner_areas CONFIGURE_DEPENDS ${dir}/*/area.cmake)
    set(sources)
    foreach(source IN LISTS found)
        set(keep TRUE)
        foreach(inner IN LISTS inner_areas)
            get_filename_component(inner_dir ${inner} DIRECTORY)
            string(FIND "${source}" "${inner_dir}/" at)
            if(at EQUAL 0)
                set(keep FALSE)
            endif()
        endforeach()
        if(keep)
            list(APPEND sources ${source})
        endif()
    endforeach()
    tallyfern_area_target(target ${name})
    if(NOT sources)
        # An area of headers only.
        add_library(${target} INTERFACE)
        set(scope INTERFACE)
    else()
        add_library(${target} STATIC ${sources})
        set(scope PUBLIC)
    endif()
    target_include_directories(${target} ${scope} ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} ${scope} tallyfern_deps_base ${AREA_LIBS})
    foreach(dep IN LISTS AREA_DEPENDS)
        tallyfern_area_target(dep_target ${dep})
        target_link_libraries(${target} ${scope} ${dep_target})
    endforeach()
    set_property(GLOBAL APPEND PROPERTY TALLYFERN_AREAS ${name})
    foreach(label IN LISTS AREA_TESTS)
        set_property(GLOBAL APPEND PROPERTY TALLYFERN_TEST_AREAS "${label}=${target}=${AREA_GROUP}")
    endforeach()
endfunction()

# tallyfern_area_layers(<layer...>) names the layers, bottom first.
function(tallyfern_area_layers)
    set_property(GLOBAL PROPERTY TALLYFERN_LAYERS ${ARGN})
endfunction()

# Declares every area under src/.
function(tallyfern_declare_areas)
    include(${PROJECT_SOURCE_DIR}/src/area_layers.cmake)
    file(GLOB_RECURSE area_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*/area.cmake)
    foreach(area_file IN LISTS area_files)
        include(${area_file})
    endforeach()
endfunction()

# tallyfern_test_area(LABEL LIBRARY [GROUP]) makes the test program test_LABEL from tests/LABEL/*.cpp,
# linked with LIBRARY and the test kit, and registers each test with CTest under LABEL.
function(tallyfern_test_area label library)
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${label}/*.cpp)
    if(NOT sources)
        return()
    endif()
    if(TARGET test_${label})
        target_link_libraries(test_${label} PRIVATE ${library})
        return()
    endif()
    add_executable(test_${label} ${sources})
    target_link_libraries(test_${label} PRIVATE ${library} tallyfern_testkit GTest::gmock GTest::gtest_main)
    target_compile_definitions(test_${label} PRIVATE
        TALLYFERN_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
        TALLYFERN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # A label with a launcher (tests/<label>/with_display.sh) runs each test through it, e.g. on
    # a display of its own; the discovery uses it too.
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${label}/with_display.sh)
        set_target_properties(test_${label} PROPERTIES
            CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/${label}/with_display.sh)
    endif()
    gtest_discover_tests(test_${label}
        PROPERTIES LABELS ${label}
        DISCOVERY_TIMEOUT 120)
    if(NOT "${ARGV2}" STREQUAL "")
        # The discovery script flattens list values, so the group label is added after it has run.
        set(group_file ${CMAKE_CURRENT_BINARY_DIR}/test_${label}_group.cmake)
        file(WRITE ${group_file}
             "if(test_${label}_TESTS)\n"
             "    set_tests_properties(\${test_${label}_TESTS} PROPERTIES LABELS \"${label};${ARGV2}\")\n"
             "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${group_file})
    endif()
endfunction()

# Makes the test programs that the areas asked for.
function(tallyfern_declare_area_tests)
    get_property(pairs GLOBAL PROPERTY TALLYFERN_TEST_AREAS)
    foreach(pair IN LISTS pairs)
        string(REPLACE "=" ";" parts ${pair})
        list(GET parts 0 label)
        list(GET parts 1 library)
        list(LENGTH parts count)
        set(group "")
        if(count GREATER 2)
            list(GET parts 2 group)
        endif()
        tallyfern_test_area(${label} ${library} "${group}")
    endforeach()
    # A group's own test program (tests/<group>/) may test all of its members together.
    foreach(pair IN LISTS pairs)
        string(REPLACE "=" ";" parts ${pair})
        list(GET parts 1 library)
        list(LENGTH parts count)
        if(count GREATER 2)
            list(GET parts 2 group)
            if(NOT "${group}" STREQUAL "" AND TARGET test_${group})
                target_link_libraries(test_${group} PRIVATE ${library})
            endif()
        endif()
    endforeach()
endfunction()
