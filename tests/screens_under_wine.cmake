# The screens' tests and the UI tests built for Windows with the GUI toolchain, run under Wine by
# tools/windows/screen_tests.sh against the Linux build of the simulated host through the bridge
# (tools/winsim/bridge_protocol.h): each in a Wine prefix of its own, on an Xvfb display of its
# own (tests/windows/run_under_wine.sh, the cross-compiling emulator).

add_library(simhost STATIC support/simhost.h support/simhost_common.cpp support/simhost_windows.cpp)
target_include_directories(simhost PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(simhost PUBLIC winsim_bridge_client Qt6::Core Qt6::Test PRIVATE gridloom_platform)

add_library(ui_driver STATIC support/ui_driver.cpp support/ui_driver.h)
target_include_directories(ui_driver PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_link_libraries(ui_driver PUBLIC Qt6::Quick Qt6::Test Qt6::QuickTest PRIVATE gridloom_app)

# orvane_add_wine_test(NAME SOURCES ... [UI] [TIMEOUT seconds]): a test of the screens' layer (UI:
# of the real window), linking the application's QML module.
function(orvane_add_wine_test name)
    cmake_parse_arguments(ARG "UI" "TIMEOUT" "SOURCES" ${ARGN})
    qt_add_executable(${name} ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE OFF)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
    target_link_libraries(${name} PRIVATE gridloom_app simhost wincmdline Qt6::Test)
    if(ARG_UI)
        target_link_libraries(${name} PRIVATE gridloom_appplugin ui_driver)
    endif()
    add_test(NAME ${name} COMMAND ${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    math(EXPR function_timeout "(${ARG_TIMEOUT} - 10) * 1000")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} COST ${ARG_TIMEOUT}
        ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=${function_timeout}")
endfunction()

orvane_add_wine_test(tst_welcome_screen SOURCES screens/tst_welcome_screen.cpp)
orvane_add_wine_test(tst_setup_screen SOURCES screens/tst_setup_screen.cpp TIMEOUT 600)
orvane_add_wine_test(tst_gridloom_screen SOURCES screens/tst_gridloom_screen.cpp TIMEOUT 600)
orvane_add_wine_test(tst_clock_notice SOURCES screens/tst_clock_notice.cpp)
orvane_add_wine_test(tst_welcome_screen_ui UI SOURCES ui/tst_welcome_screen_ui.cpp)
orvane_add_wine_test(tst_setup_screen_ui UI SOURCES ui/tst_setup_screen_ui.cpp TIMEOUT 600)
orvane_add_wine_test(tst_gridloom_screen_ui UI SOURCES ui/tst_gridloom_screen_ui.cpp TIMEOUT 600)
orvane_add_wine_test(tst_clock_notice_ui UI SOURCES ui/tst_clock_notice_ui.cpp)
orvane_add_wine_test(tst_diagnostics_ui UI SOURCES ui/tst_diagnostics_ui.cpp)
orvane_add_wine_test(tst_one_at_a_time_ui UI SOURCES ui/tst_one_at_a_time_ui.cpp TIMEOUT 600)
orvane_add_wine_test(tst_second_copy_ui UI SOURCES ui/tst_second_copy_ui.cpp)
target_compile_definitions(tst_second_copy_ui PRIVATE
    ORVANE_PROGRAM_PATH="$<TARGET_FILE:orvane-gridloom-setup>")
add_dependencies(tst_second_copy_ui orvane-gridloom-setup)
