# Installs a build into a scratch prefix and checks that the program, its manual page and its
# documents land where `make install` promises them.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(installed bin/zorbel share/man/man1/zorbel.1 share/doc/zorbel/README.md
                  share/doc/zorbel/commands.md share/doc/zorbel/LICENSE)
  if(NOT EXISTS "${PREFIX}/${installed}")
    message(FATAL_ERROR "make install leaves out ${installed}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
