// The ray tracer's switches as the 3D pipeline asks for them.
#include "board/model1.h"

// Until the ray tracer arrives nothing turns it on by itself: only an
// override set by the game host does.
bool model1::rt_shadows_enabled() const { return rt_shadows_override.value_or(false); }
bool model1::rt_reflections_enabled() const { return rt_reflections_override.value_or(false); }
