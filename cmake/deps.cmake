# Libraries that Debian ships only as sources inside other packages; the build
# root's set-up unpacks them into M1_DEPS_DIR (scripts/fetch-deps.sh).

if(NOT EXISTS ${M1_DEPS_DIR}/sljit/sljitLir.c OR NOT EXISTS ${M1_DEPS_DIR}/ymfm/ymfm_opn.cpp)
  message(FATAL_ERROR "sljit/ymfm sources not found in ${M1_DEPS_DIR}: build inside the build root "
                      "(scripts/buildroot run ...) or set M1_DEPS_DIR")
endif()

# The compiler struct's layout depends on these, so they are PUBLIC.
add_library(sljit STATIC ${M1_DEPS_DIR}/sljit/sljitLir.c)
target_include_directories(sljit SYSTEM PUBLIC ${M1_DEPS_DIR}/sljit)
target_compile_definitions(sljit PUBLIC SLJIT_CONFIG_AUTO=1 SLJIT_DEBUG=0 SLJIT_VERBOSE=0)
target_compile_options(sljit PRIVATE -w)

add_library(ymfm STATIC
  ${M1_DEPS_DIR}/ymfm/ymfm_opn.cpp
  ${M1_DEPS_DIR}/ymfm/ymfm_adpcm.cpp
  ${M1_DEPS_DIR}/ymfm/ymfm_ssg.cpp)
target_include_directories(ymfm SYSTEM PUBLIC ${M1_DEPS_DIR}/ymfm)
target_compile_options(ymfm PRIVATE -w)
# Others' code, compiled file by file as its authors do.
set_target_properties(sljit ymfm PROPERTIES UNITY_BUILD OFF)

# stb_image is header-only; one translation unit in common/ holds its code.
find_path(STB_INCLUDE_DIR stb/stb_image.h PATHS /usr/include REQUIRED)
