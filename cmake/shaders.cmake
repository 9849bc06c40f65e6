# m1_spirv_header(<target> <glsl file> <variable name>): compiles a GLSL shader
# to SPIR-V and wraps it as a C header (uint32_t <name>[]) in the build tree,
# added to <target>'s include path. Further arguments are files the shader
# includes (rebuilt when they change).
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)

function(m1_spirv_header target source name)
  get_filename_component(src ${source} ABSOLUTE)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/shaders)
  set(out ${out_dir}/${name}.h)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND ${GLSLANG_VALIDATOR} -V --quiet --target-env vulkan1.0 --vn ${name} -o ${out} ${src}
    DEPENDS ${src} ${ARGN}
    COMMENT "SPIR-V ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${out_dir})
endfunction()
