# VX_SANITIZE: a comma-separated -fsanitize= list (for example "address,undefined") for a
# separate build folder. Every target of the project, its tests and its build tools get it, so no
# object is left uninstrumented between two that are. UBSan errors stop the program rather than
# print and carry on, so a test that meets one fails.
set(VX_SANITIZE "" CACHE STRING "Sanitizers to build with, as for -fsanitize= (empty: none)")

if(VX_SANITIZE)
  add_compile_options(-fsanitize=${VX_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${VX_SANITIZE} -fno-sanitize-recover=all)
  # GCC 12 with ASan reports std::function members inside <regex> and <functional> as maybe
  # uninitialized (false positives in the library's own code); the warning stays, not as an error.
  add_compile_options(-Wno-error=maybe-uninitialized)
endif()
