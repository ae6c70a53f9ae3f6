# Shared-library helpers.
# tarvo_export_map(TARGET MAP): link a shared library with a version script, so that
# only the names in MAP are exported (the export macro hides our own code; the script
# also keeps out what template instances of the standard library would leak).
function(tarvo_export_map target map)
    target_link_options(${target} PRIVATE LINKER:--version-script=${map})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
