#version 450
// Writes i * i + 1 into element i: enough to prove the compute path end to end.
layout(local_size_x = 64) in;
layout(std430, set = 1, binding = 0) buffer Output { uint values[]; };
void main() {
    uint i = gl_GlobalInvocationID.x;
    values[i] = i * i + 1u;
}
