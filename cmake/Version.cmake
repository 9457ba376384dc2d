# The version text lives in project(); the files that carry it as plain text must say the same,
# or the About page, the package and its metadata drift apart unnoticed. The first match of the
# regex after the marker text (if one is given) is the file's version.
function(velmora_expect_version file regex)
    file(READ ${PROJECT_SOURCE_DIR}/${file} text)
    if(ARGC GREATER 2)
        string(FIND "${text}" "${ARGV2}" at)
        string(SUBSTRING "${text}" ${at} -1 text)
    endif()
    string(REGEX MATCH "${regex}" found "${text}")
    if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
        message(FATAL_ERROR "${file} carries version '${CMAKE_MATCH_1}', the project ${PROJECT_VERSION}")
    endif()
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/${file})
endfunction()

velmora_expect_version(resources/Unit1.ui "name=\"text\">[ \t\r\n]*<string>([^<]*)</string>"
                       "name=\"Edit_Ver\"")
velmora_expect_version(resources/linux/org.velmora.velmora.metainfo.xml "<release version=\"([^\"]*)\"")
velmora_expect_version(resources/linux/velmora.1 "\"Velmora ([^\"]*)\"")
velmora_expect_version(resources/linux/changelog "^velmora \\(([^)]*)\\)")
