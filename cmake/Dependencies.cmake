# Third-party libraries, all from Debian 12 packages.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(TINYXML2 REQUIRED IMPORTED_TARGET tinyxml2)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
# The same XML parser as the toolkit's resource system, for checking a
# document before that system reads it.
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)

find_path(MBEDTLS_INCLUDE_DIR mbedtls/ssl.h REQUIRED)
find_library(MBEDTLS_LIB mbedtls REQUIRED)
find_library(MBEDX509_LIB mbedx509 REQUIRED)
find_library(MBEDCRYPTO_LIB mbedcrypto REQUIRED)
add_library(harlune::mbedcrypto INTERFACE IMPORTED)
target_include_directories(harlune::mbedcrypto INTERFACE ${MBEDTLS_INCLUDE_DIR})
target_link_libraries(harlune::mbedcrypto INTERFACE ${MBEDCRYPTO_LIB})
add_library(harlune::mbedtls INTERFACE IMPORTED)
target_link_libraries(harlune::mbedtls INTERFACE ${MBEDTLS_LIB} ${MBEDX509_LIB} harlune::mbedcrypto)

find_program(WX_CONFIG wx-config REQUIRED)
function(harlune_wx_target name libs)
  execute_process(COMMAND ${WX_CONFIG} --cxxflags OUTPUT_VARIABLE cxx OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${WX_CONFIG} --libs ${libs} OUTPUT_VARIABLE ldf OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(cxx UNIX_COMMAND "${cxx}")
  separate_arguments(ldf UNIX_COMMAND "${ldf}")
  add_library(${name} INTERFACE IMPORTED)
  target_compile_options(${name} INTERFACE ${cxx})
  target_link_libraries(${name} INTERFACE ${ldf})
endfunction()
# wx::base has no display dependency; wx::gui is for the desktop only.
harlune_wx_target(wx::base "base,xml,net")
harlune_wx_target(wx::gui "std,xrc,html,xml,net")

find_package(GTest REQUIRED)
include(GoogleTest)
