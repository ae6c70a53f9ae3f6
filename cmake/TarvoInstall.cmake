# Installation of the deliverables in the GNU layout of a Debian system (the default
# prefix is /usr, so libraries and plug-ins go to lib/<multiarch>, programs to sbin).
# Only these calls install anything: tests, demos, benchmarks and stand-ins never are.
# Every file they install is also written to build/tarvo-install-manifest.txt, from
# which the install_check test knows exactly what a staged install must hold, and every
# library and program they install joins the target tarvo_deliverables, which builds
# the product alone (the demo builds that, not the tests and benchmarks).
#
# tarvo_install_library(TARGET DESCRIPTION text [HEADER_DIR dir...] [INCLUDE_SUBDIR subdir]
#                       [HEADERS header...] [CXX_HEADERS header...] [REQUIRES module...])
#   The shared library TARGET into LIBDIR under its file name, which is also its
#   soname: callers and the plug-in host look it up by that name. HEADERS (C headers,
#   also usable from C++) and CXX_HEADERS (C++ only) are paths relative to a HEADER_DIR
#   (default: the current source folder; with several, the first that holds the
#   header); they keep that relative path below INCLUDEDIR/INCLUDE_SUBDIR, the folder
#   callers name with -I. A pkg-config file
#   TARGET.pc goes to LIBDIR/pkgconfig; its Requires are the pkg-config MODULEs the
#   headers include (glib-2.0, sqlite3, ...). The library's export list (see
#   tarvo_library_exports) tells install_check which names the headers must declare.
#
# tarvo_install_program(TARGET)
#   The program TARGET into SBINDIR.
#
# tarvo_install_data([FILES file...] [PROGRAMS file...])
#   Shared files into DATADIR/tarvo-exectl; PROGRAMS are installed executable.
include(GNUInstallDirs)

set(TARVO_INSTALL_MANIFEST ${PROJECT_BINARY_DIR}/tarvo-install-manifest.txt)
set(TARVO_DATADIR ${CMAKE_INSTALL_DATADIR}/tarvo-exectl)
add_custom_target(tarvo_deliverables)

# One manifest record: a kind, then tab-separated fields (see testing/install-check.sh).
function(tarvo_manifest_record)
    list(JOIN ARGN "\t" line)
    set_property(GLOBAL APPEND PROPERTY TARVO_INSTALL_RECORDS "${line}")
endfunction()

function(tarvo_install_library target)
    cmake_parse_arguments(ARG "" "DESCRIPTION;INCLUDE_SUBDIR" "HEADER_DIR;HEADERS;CXX_HEADERS;REQUIRES" ${ARGN})
    if(NOT ARG_DESCRIPTION)
        message(FATAL_ERROR "tarvo_install_library(${target}): DESCRIPTION is required")
    endif()
    get_target_property(exports ${target} TARVO_EXPORTS_LIST)
    if(NOT exports)
        message(FATAL_ERROR "tarvo_install_library(${target}): call tarvo_library_exports first")
    endif()
    if(NOT ARG_HEADER_DIR)
        set(ARG_HEADER_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    set(include_root ${CMAKE_INSTALL_INCLUDEDIR})
    if(ARG_INCLUDE_SUBDIR)
        string(APPEND include_root /${ARG_INCLUDE_SUBDIR})
    endif()

    install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    add_dependencies(tarvo_deliverables ${target})
    set(library ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:${target}>)
    set(pc_path ${CMAKE_INSTALL_LIBDIR}/pkgconfig/${target}.pc)
    tarvo_manifest_record(file ${library})
    tarvo_manifest_record(library ${library} ${target} ${exports})
    tarvo_manifest_record(file ${pc_path})

    set(c_header ${ARG_HEADERS})
    set(cxx_header ${ARG_CXX_HEADERS})
    foreach(kind IN ITEMS c_header cxx_header)
        foreach(header IN LISTS ${kind})
            get_filename_component(subdir ${header} DIRECTORY)
            unset(source)
            foreach(dir IN LISTS ARG_HEADER_DIR)
                if(NOT source AND EXISTS ${dir}/${header})
                    set(source ${dir}/${header})
                endif()
            endforeach()
            if(NOT source)
                message(FATAL_ERROR "tarvo_install_library(${target}): no ${header} in ${ARG_HEADER_DIR}")
            endif()
            install(FILES ${source} DESTINATION ${include_root}/${subdir})
            tarvo_manifest_record(file ${include_root}/${header})
            tarvo_manifest_record(${kind} ${target} ${header})
        endforeach()
    endforeach()

    # The prefix is only known when installing (cmake --install --prefix may change
    # it), so the file is completed then from this body.
    list(JOIN ARG_REQUIRES " " requires)
    set(body ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc.body)
    set(pc ${CMAKE_CURRENT_BINARY_DIR}/${target}.pc)
    file(GENERATE OUTPUT ${body} CONTENT "libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}
includedir=\${prefix}/${include_root}

Name: ${target}
Description: ${ARG_DESCRIPTION}
Version: ${PROJECT_VERSION}
Requires: ${requires}
Cflags: -I\${includedir}
Libs: -L\${libdir} -l$<TARGET_FILE_BASE_NAME:${target}>
")
    install(CODE "file(READ \"${body}\" body)
file(WRITE \"${pc}\" \"prefix=\${CMAKE_INSTALL_PREFIX}\\n\${body}\")")
    install(FILES ${pc} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

function(tarvo_install_program target)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
    add_dependencies(tarvo_deliverables ${target})
    set(program ${CMAKE_INSTALL_SBINDIR}/$<TARGET_FILE_NAME:${target}>)
    tarvo_manifest_record(file ${program})
    tarvo_manifest_record(program ${program})
endfunction()

function(tarvo_install_data)
    cmake_parse_arguments(ARG "" "" "FILES;PROGRAMS" ${ARGN})
    if(ARG_FILES)
        install(FILES ${ARG_FILES} DESTINATION ${TARVO_DATADIR})
    endif()
    if(ARG_PROGRAMS)
        install(PROGRAMS ${ARG_PROGRAMS} DESTINATION ${TARVO_DATADIR})
    endif()
    foreach(file IN LISTS ARG_FILES ARG_PROGRAMS)
        get_filename_component(name ${file} NAME)
        tarvo_manifest_record(file ${TARVO_DATADIR}/${name})
    endforeach()
    foreach(file IN LISTS ARG_PROGRAMS)
        get_filename_component(name ${file} NAME)
        tarvo_manifest_record(program ${TARVO_DATADIR}/${name})
    endforeach()
endfunction()

# Written once every folder has registered its deliverables.
function(tarvo_write_install_manifest)
    get_property(records GLOBAL PROPERTY TARVO_INSTALL_RECORDS)
    list(JOIN records "\n" content)
    file(GENERATE OUTPUT ${TARVO_INSTALL_MANIFEST} CONTENT "${content}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tarvo_write_install_manifest)
