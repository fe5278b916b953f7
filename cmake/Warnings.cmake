# One shared warnings target; every project target links it.
add_library(nocturo_warnings INTERFACE)
add_library(nocturo::warnings ALIAS nocturo_warnings)
target_compile_options(nocturo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual
  -Wshadow
  $<$<BOOL:${NOCTURO_WERROR}>:-Werror>)
