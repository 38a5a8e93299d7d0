# The check that every source file of ours is formatted with .clang-format
# (scripts/check-format.sh), as a ctest test with the label "format".
function(plovan_add_format_check)
  if(PLOVAN_BUILD_TESTS)
    add_test(NAME format COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-format.sh)
    set_tests_properties(format PROPERTIES LABELS format)
  endif()
endfunction()
