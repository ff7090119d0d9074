# Shows, when the thread-safety build is configured, that the analysis is on
# and catches what it is there for: tests/thread_safety/unlocked.cpp compiles
# with the state lock held and fails without it, naming both faults.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
foreach(held IN ITEMS ON OFF)
  set(defs -Wthread-safety -Werror)
  if(held)
    list(APPEND defs -DBW_HOLD_LOCK)
  endif()
  try_compile(compiled ${CMAKE_BINARY_DIR}/thread_safety_check_${held}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/unlocked.cpp
    CMAKE_FLAGS -DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/src
    COMPILE_DEFINITIONS ${defs}
    CXX_STANDARD 23
    OUTPUT_VARIABLE out)
  if(held AND NOT compiled)
    message(FATAL_ERROR "the thread-safety check does not compile with the lock held:\n${out}")
  endif()
  if(NOT held AND (compiled OR NOT out MATCHES "passing variable 'vault' by reference requires holding mutex"
                   OR NOT out MATCHES "calling function 'close_state' requires holding mutex"))
    message(FATAL_ERROR "-Wthread-safety lets a command touch the vault without the state lock:\n${out}")
  endif()
endforeach()
unset(CMAKE_TRY_COMPILE_TARGET_TYPE)
message(STATUS "thread-safety analysis: refuses the vault without the state lock")
