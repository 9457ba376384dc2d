# The compiler's warnings, in one place: every target built from this tree links
# velmora_warnings, and VELMORA_WERROR (CI sets it) makes every warning an error. Code of others
# built here (GoogleTest for Windows) gets neither.
option(VELMORA_WERROR "Treat the compiler's warnings as errors" OFF)
add_library(velmora_warnings INTERFACE)
target_compile_options(velmora_warnings INTERFACE -Wall -Wextra $<$<BOOL:${VELMORA_WERROR}>:-Werror>)

# Called once every folder is added: links the warnings into the targets of dir and of the
# folders below it that belong to this tree.
function(velmora_apply_warnings dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            target_link_libraries(${target} PRIVATE velmora_warnings)
        endif()
    endforeach()
    get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(folder IN LISTS folders)
        cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${folder}" ours)
        if(ours)
            velmora_apply_warnings(${folder})
        endif()
    endforeach()
endfunction()
