# Installs the build into a scratch prefix and imports the package from there, as a user
# with PYTHONPATH=<prefix>/lib/python3/dist-packages would (from the prefix: the build
# tree's package must not be the one found).
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} OUTPUT_QUIET RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "install into ${PREFIX} failed")
endif()
set(ENV{PYTHONPATH} ${PREFIX}/${SITE_DIR})
execute_process(COMMAND ${PYTHON} -c
  "import hydrova, sys; assert hydrova.__file__.startswith(sys.argv[1]), hydrova.__file__; hydrova.Simulation(hydrova.Geometry(8, 8), 0.1).run_for(100)"
  ${PREFIX} WORKING_DIRECTORY ${PREFIX} RESULT_VARIABLE rc)
file(REMOVE_RECURSE ${PREFIX})
if(rc)
  message(FATAL_ERROR "import hydrova from ${PREFIX}/${SITE_DIR} failed")
endif()
