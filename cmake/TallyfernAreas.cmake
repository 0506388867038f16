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
# against the sources. Each TESTS label makes test_<label> from tests/<label>/*.cpp (or one program
# per subfolder of tests/<label>/), linked with this area and the test kit, registered with CTest
# under that label (and under the GROUP label too, so that one label can run the tests of several
# areas, e.g. all API-key providers).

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

# tallyfern_test_program(NAME DIR LIBRARY LABELS) makes the test program NAME from DIR/*.cpp,
# linked with LIBRARY and the test kit, and registers each test with CTest under LABELS.
function(tallyfern_test_program name dir library labels)
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    add_executable(${name} ${sources})
    target_link_libraries(${name} PRIVATE ${library} tallyfern_testkit GTest::gmock GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        TALLYFERN_FIXTURES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fixtures"
        TALLYFERN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # A folder with a launcher (with_display.sh) runs each test through it, e.g. on a display of
    # its own; the discovery uses it too.
    if(EXISTS ${dir}/with_display.sh)
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${dir}/with_display.sh)
    endif()
    list(GET labels 0 first)
    gtest_discover_tests(${name}
        PROPERTIES LABELS ${first}
        DISCOVERY_TIMEOUT 120)
    list(LENGTH labels count)
    if(count GREATER 1)
        # The discovery script flattens list values, so the further labels are added after it has
        # run.
        set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
        file(WRITE ${labels_file}
             "if(${name}_TESTS)\n"
             "    set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
             "endif()\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
    endif()
endfunction()

# tallyfern_test_area(LABEL LIBRARY [GROUP]) makes the test program test_LABEL from tests/LABEL/*.cpp,
# registered under LABEL (and GROUP). An area whose tests need different set-ups splits them into
# subfolders: tests/LABEL/SUB/ makes test_LABEL_SUB, registered under LABEL and SUB (and GROUP),
# and the target test_LABEL builds them all. Each SUB is recorded as a group of LABEL.
function(tallyfern_test_area label library)
    set(dir ${CMAKE_CURRENT_SOURCE_DIR}/${label})
    if(TARGET test_${label})
        get_target_property(members test_${label} TALLYFERN_TEST_PROGRAMS)
        if(NOT members)
            set(members test_${label})
        endif()
        foreach(member IN LISTS members)
            target_link_libraries(${member} PRIVATE ${library})
        endforeach()
        return()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(sources)
        set(labels ${label} ${ARGV2})
        tallyfern_test_program(test_${label} ${dir} ${library} "${labels}")
        return()
    endif()
    file(GLOB subdirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
    set(members "")
    foreach(subdir IN LISTS subdirs)
        file(GLOB sub_sources CONFIGURE_DEPENDS ${subdir}/*.cpp)
        if(IS_DIRECTORY ${subdir} AND sub_sources)
            get_filename_component(sub ${subdir} NAME)
            set(labels ${label} ${sub} ${ARGV2})
            tallyfern_test_program(test_${label}_${sub} ${subdir} ${library} "${labels}")
            list(APPEND members test_${label}_${sub})
            set_property(GLOBAL APPEND PROPERTY TALLYFERN_TEST_SUBGROUPS "${sub}=${label}")
        endif()
    endforeach()
    if(members)
        add_custom_target(test_${label} DEPENDS ${members})
        set_target_properties(test_${label} PROPERTIES TALLYFERN_TEST_PROGRAMS "${members}")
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
                get_target_property(type test_${group} TYPE)
                if(type STREQUAL "EXECUTABLE")
                    target_link_libraries(test_${group} PRIVATE ${library})
                endif()
            endif()
        endif()
    endforeach()
endfunction()
