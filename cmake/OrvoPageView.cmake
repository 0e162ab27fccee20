# The page view helper program (GTK 3 and WebKit2GTK, no JUCE) and the
# copies of it that every program showing the page finds beside itself.
pkg_check_modules(ORVO_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)

add_executable(orvo-pageview "${CMAKE_SOURCE_DIR}/tools/pageview/PageViewMain.cpp")
target_link_libraries(orvo-pageview PRIVATE PkgConfig::ORVO_WEBKIT)
orvo_strict_warnings("${CMAKE_SOURCE_DIR}/tools/pageview/PageViewMain.cpp")

# Puts a copy of the helper into folder (made when missing) whenever the
# helper changes; the copy is part of target's build.
function(orvo_ship_pageview target folder)
    set(copy "${folder}/orvo-pageview")
    string(MAKE_C_IDENTIFIER "${target}" name)
    add_custom_command(OUTPUT "${copy}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${folder}"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "$<TARGET_FILE:orvo-pageview>" "${copy}"
        DEPENDS orvo-pageview
        VERBATIM)
    add_custom_target(orvo_pageview_for_${name} ALL DEPENDS "${copy}")
    add_dependencies(${target} orvo_pageview_for_${name})
endfunction()
