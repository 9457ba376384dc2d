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

# Windows wants four 16-bit numbers: 2.01.20160102 becomes 2.1.2016.102 (the date's year, then
# its month and day).
math(EXPR VELMORA_VERSION_MINOR_NUMBER "${PROJECT_VERSION_MINOR}")
math(EXPR VELMORA_VERSION_YEAR "${PROJECT_VERSION_PATCH} / 10000")
math(EXPR VELMORA_VERSION_DAY "${PROJECT_VERSION_PATCH} % 10000")
set(VELMORA_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${VELMORA_VERSION_MINOR_NUMBER},${VELMORA_VERSION_YEAR},${VELMORA_VERSION_DAY}")
