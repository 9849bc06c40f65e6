#pragma once
// The render settings the ray tracer reads from the environment. The
// machine's own choices (the game host's overrides and the half-resolution
// switches) are members of model1; these are the defaults behind them.
namespace render_settings {

// A ray-tracing switch is on only when its value is exactly "1".
bool switch_on(const char* value);

// Each read once per process.
bool rt_shadows_default();      // M1_RT_SHADOWS
bool rt_reflections_default();  // M1_RT_REFLECTIONS
bool rt_gpu_default();          // M1_RT_GPU
// M1_NO_SHADOW_DEPTH (set at all): shadows drawn without their depth offset,
// on the CPU and the GPU alike.
bool no_shadow_depth();

} // namespace render_settings
