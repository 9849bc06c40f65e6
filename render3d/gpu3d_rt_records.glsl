// The ray-tracing records as the 3D kernels read them: the byte layouts of
// gpu3d_rt_receiver, gpu3d_rt_batch, gpu3d_rt_node and gpu3d_rt_triangle
// (render3d/receiver.h, render3d/raytrace.h). Scalars only, so std430 packs
// them exactly as the C++ structs.

struct rt_receiver_part {
    float corners[9];
    float screen[2];
    float edge1[2];
    float edge2[2];
    float normal[3];
    float inverse_determinant;  // 0: not to be used
};

struct rt_receiver {
    rt_receiver_part parts[2];
    uint owner;
    uint batch;
    uint mode;  // bit 0 shadows, bit 1 strong reflection, bit 2 weak reflection
    float reflect_normal[3];
};

struct rt_lamp {
    float position[3];
    uint owner;
    float weight;
};

struct rt_batch {
    float light[3];
    int first_node;
    int first_triangle;
    int node_count;
    int light_count;
    rt_lamp lamps[64];
};

struct rt_node {
    float lo[3];
    float hi[3];
    uint first;
    uint count;
    uint left;
    uint right;
};

struct rt_triangle {
    float corners[9];
    uint owner;
    uint flags;  // colour | one-sided << 24 | lifted << 25
};
