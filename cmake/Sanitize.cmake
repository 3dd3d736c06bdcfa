# Sanitizer builds: VELQUOR_SANITIZE is a list of sanitizers (for example
# "address;undefined", as the asan preset sets it) that every target of the
# project is compiled and linked with. Any error stops the process.
set(VELQUOR_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address;undefined")
if(VELQUOR_SANITIZE)
  list(JOIN VELQUOR_SANITIZE "," velquor_sanitizers)
  target_compile_options(velquor_flags INTERFACE
    -fsanitize=${velquor_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(velquor_flags INTERFACE -fsanitize=${velquor_sanitizers})
endif()
