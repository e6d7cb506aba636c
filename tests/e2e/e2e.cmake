# End-to-end tests: the real executable under Xvfb, the shell's web view driven from a
# test program, and the page in Chromium against the test bridge host. Each runs in a
# session of its own (tools/session-runner: display, D-Bus session, keyring) whose limit
# lies inside the test's TIMEOUT, so that a test that hangs still reports, and which ends
# every process the test started.

pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

# The test bridge host: built with the tests, never shipped.
add_executable(tarnvel-bridge-host
  ${CMAKE_SOURCE_DIR}/tools/bridge-host/main.cpp
  ${CMAKE_SOURCE_DIR}/tools/bridge-host/bridge_host.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/secret/secret_store.cpp
  ${CMAKE_SOURCE_DIR}/tests/helpers/memory_credential_store.cpp)
target_include_directories(tarnvel-bridge-host PRIVATE ${CMAKE_SOURCE_DIR}/tools ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(tarnvel-bridge-host PRIVATE ${TARNVEL_WARNINGS})
target_link_libraries(tarnvel-bridge-host PRIVATE launcher_core PkgConfig::HTTPLIB PkgConfig::LIBSECRET)
set_target_properties(tarnvel-bridge-host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

set(TARNVEL_E2E_OUT ${CMAKE_BINARY_DIR}/e2e)

# The session runner itself: a test that ends, one that runs past its limit and one whose
# display is killed each report, and leave no process behind.
add_test(NAME e2e_session_runner
  COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/e2e/session_runner_check.py)
set_tests_properties(e2e_session_runner PROPERTIES LABELS e2e TIMEOUT 240)

add_test(NAME e2e_launcher_window
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/launcher_window.sh $<TARGET_FILE:tarnvel-launcher>
          ${TARNVEL_E2E_OUT} $<TARGET_FILE:fake-network>)
set_tests_properties(e2e_launcher_window PROPERTIES LABELS e2e TIMEOUT 120)

# The shell driven from inside: bridge, events, window operations, navigation policy.
add_executable(shell_e2e_tests ${CMAKE_CURRENT_SOURCE_DIR}/e2e/shell_e2e_test.cpp)
target_include_directories(shell_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(shell_e2e_tests PRIVATE ${TARNVEL_WARNINGS})
target_link_libraries(shell_e2e_tests PRIVATE launcher_platform GTest::gtest PkgConfig::HTTPLIB)
add_test(NAME e2e_shell
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/under_x.sh $<TARGET_FILE:shell_e2e_tests>)
set_tests_properties(e2e_shell PROPERTIES LABELS e2e TIMEOUT 120)

# The real start-up and window asked by its page to launch the test game with
# hideLauncherOnGameStart: "main" is unmapped while the game runs.
add_executable(launch_window_e2e_tests ${CMAKE_CURRENT_SOURCE_DIR}/e2e/launch_window_e2e_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/helpers/temp_dir.cpp)
target_include_directories(launch_window_e2e_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_compile_options(launch_window_e2e_tests PRIVATE ${TARNVEL_WARNINGS})
target_link_libraries(launch_window_e2e_tests PRIVATE launcher_platform fake_network
  test_archive_builder GTest::gtest)
target_compile_definitions(launch_window_e2e_tests PRIVATE
  TARNVEL_TEST_GAME_JAR="${TARNVEL_JAVA_FIXTURES_DIR}/test-game.jar"
  TARNVEL_TEST_AGENT_JAR="${TARNVEL_JAVA_FIXTURES_DIR}/test-agent.jar"
  TARNVEL_JAVA="${TARNVEL_JAVA}")
add_dependencies(launch_window_e2e_tests tarnvel_test_game tarnvel_test_agent)
add_test(NAME e2e_launch_window
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/under_x.sh $<TARGET_FILE:launch_window_e2e_tests>)
set_tests_properties(e2e_launch_window PROPERTIES LABELS e2e TIMEOUT 120)

# The page in Chromium from the bridge host, and the host's HTTP contract. The host keeps
# secrets in the Secret Service, so the tests run against a private gnome-keyring.
set(TARNVEL_BROWSER_TEST_ENV
  "TARNVEL_BRIDGE_HOST=$<TARGET_FILE:tarnvel-bridge-host>"
  "TARNVEL_FAKE_NETWORK=$<TARGET_FILE:fake-network>"
  "TARNVEL_SCREENS_DIR=${TARNVEL_E2E_OUT}/screens")
add_test(NAME e2e_bridge_host
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/helpers/run-with-keyring.sh
          node --test --test-timeout=90000 e2e/bridge_host_http.test.mjs e2e/page_in_chromium.test.mjs
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
set_tests_properties(e2e_bridge_host PROPERTIES LABELS e2e TIMEOUT 180
  ENVIRONMENT "${TARNVEL_BROWSER_TEST_ENV};KEYRING_RUN_SECONDS=160")

# The launcher page end to end: boot, languages, Play, notices, the debug console.
add_test(NAME e2e_launcher_page
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/helpers/run-with-keyring.sh
          node --test --test-timeout=120000 e2e/launcher_page.test.mjs
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
set_tests_properties(e2e_launcher_page PROPERTIES LABELS e2e TIMEOUT 300
  ENVIRONMENT "${TARNVEL_BROWSER_TEST_ENV};KEYRING_RUN_SECONDS=280")

# Every screen in Chromium against the bridge host and the fake network; screenshots of
# each screen and tab at 1080 x 680.
add_test(NAME e2e_screens
  COMMAND sh ${CMAKE_SOURCE_DIR}/tests/helpers/run-with-keyring.sh
          node --test --test-timeout=240000 e2e/screens.test.mjs
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/web)
set_tests_properties(e2e_screens PROPERTIES LABELS e2e TIMEOUT 300
  ENVIRONMENT "${TARNVEL_BROWSER_TEST_ENV};KEYRING_RUN_SECONDS=280")

# The real launcher window under Xvfb restoring a stored account: the main view.
add_test(NAME e2e_launcher_main_view
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/launcher_main_view.sh $<TARGET_FILE:tarnvel-launcher>
          $<TARGET_FILE:fake-network> ${TARNVEL_E2E_OUT})
set_tests_properties(e2e_launcher_main_view PROPERTIES LABELS e2e TIMEOUT 120)

if(TARNVEL_SANITIZE)
  # GTK, fontconfig and JavaScriptCore keep allocations until exit that the leak checker
  # cannot attribute (their stacks end at the library boundary); memory errors are still
  # caught.
  set_tests_properties(e2e_shell e2e_launch_window PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  # Unoptimised and instrumented, the two event-backlog tests alone take over a minute.
  set_tests_properties(e2e_shell PROPERTIES TIMEOUT 300
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;UNDER_X_SECONDS=270")
endif()

# One play in the real window against the demo network, driven with xdotool. It needs the
# test game and agent jars that the launch tests build from tests/fixtures/java.
set(TARNVEL_TEST_GAME_JAR ${CMAKE_BINARY_DIR}/tests/fixtures/java/test-game.jar)
set(TARNVEL_TEST_AGENT_JAR ${CMAKE_BINARY_DIR}/tests/fixtures/java/test-agent.jar)
if(TARNVEL_JAVA_FIXTURES_DIR)
  set(TARNVEL_TEST_GAME_JAR ${TARNVEL_JAVA_FIXTURES_DIR}/test-game.jar)
  set(TARNVEL_TEST_AGENT_JAR ${TARNVEL_JAVA_FIXTURES_DIR}/test-agent.jar)
endif()
add_test(NAME e2e_real_window_play
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/real_window_play.sh $<TARGET_FILE:tarnvel-launcher>
          $<TARGET_FILE:fake-network> ${TARNVEL_TEST_GAME_JAR} ${TARNVEL_TEST_AGENT_JAR}
          ${TARNVEL_E2E_OUT}/screens)
set_tests_properties(e2e_real_window_play PROPERTIES LABELS e2e TIMEOUT 300)
# The same window at real scale (20,000 extra files, a game of 300 ms): no card at rest once
# the window has come back.
add_test(NAME e2e_real_window_scale
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/real_window_scale.sh $<TARGET_FILE:tarnvel-launcher>
          $<TARGET_FILE:fake-network> ${TARNVEL_TEST_GAME_JAR} ${TARNVEL_TEST_AGENT_JAR}
          ${TARNVEL_E2E_OUT}/screens)
set_tests_properties(e2e_real_window_scale PROPERTIES LABELS e2e TIMEOUT 420)
if(TARNVEL_SANITIZE)
  # The launcher's GTK and WebKit allocations, as for e2e_shell above.
  set_tests_properties(e2e_real_window_scale PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
endif()
