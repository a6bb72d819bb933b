# Read by cpack when it makes a package. Without dpkg-shlibdeps CPack would quietly write a package
# that depends on none of the libraries the program links.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(PLINDO_SHLIBDEPS dpkg-shlibdeps)
  if(NOT PLINDO_SHLIBDEPS)
    message(FATAL_ERROR "cpack -G DEB needs dpkg-shlibdeps to compute the package's dependencies: apt-get install dpkg-dev")
  endif()
endif()
