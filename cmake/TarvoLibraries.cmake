# Shared-library helpers.
#
# tarvo_library_exports(TARGET LIST)
#   LIST is the whole dynamic interface of the shared library TARGET: one symbol a
#   line as `nm -D --demangle` prints it, '#' comments and blank lines ignored. A
#   linker version script generated from it exports exactly these names and keeps
#   everything else local (the export macros hide our own code; the script also keeps
#   out what template instances of the standard library would leak). Names with "::"
#   or "(" are C++ names and go, quoted so they match exactly, in an extern "C++"
#   block. With the tests on, the test exports_TARGET checks the built library's
#   dynamic symbols against LIST.
function(tarvo_library_exports target list)
    get_filename_component(list "${list}" ABSOLUTE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}")
    file(STRINGS "${list}" lines)
    set(c_names "")
    set(cxx_names "")
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(line STREQUAL "" OR line MATCHES "^#")
            continue()
        elseif(line MATCHES "::|\\(")
            string(APPEND cxx_names "      \"${line}\";\n")
        else()
            string(APPEND c_names "    ${line};\n")
        endif()
    endforeach()
    if(cxx_names)
        set(cxx_names "    extern \"C++\" {\n${cxx_names}    };\n")
    endif()
    set(map "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
    file(CONFIGURE OUTPUT "${map}" @ONLY CONTENT
         "/* Made from ${list} at configure time. */\n{\n  global:\n${c_names}${cxx_names}  local: *;\n};\n")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
    set_property(TARGET ${target} PROPERTY TARVO_EXPORTS_LIST "${list}")
    if(TARVO_BUILD_TESTS)
        add_test(NAME exports_${target}
                 COMMAND ${PROJECT_SOURCE_DIR}/testing/check-exports.sh $<TARGET_FILE:${target}> "${list}")
    endif()
endfunction()
