# The one warnings setting of both worlds: every target of the project,
# firmware, simulator and tests, compiles with it. Warnings are errors.
set(VANDREL_WARNINGS -Wall -Wextra -Werror)

function(vandrel_warnings name)
  target_compile_options(${name} PRIVATE ${VANDREL_WARNINGS})
endfunction()
