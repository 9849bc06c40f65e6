#pragma once
// Starting the GPU safely, and the choice between the GPU's and the CPU's 3D.
// A marker file written before any GPU step tells the next start that the
// graphics driver killed the process; the GPU 3D back end must draw a test
// picture close enough to the CPU's before it is trusted; every failure
// falls back to the CPU for the run with one notice for the player.
//
// The GPU 3D back end plugs in through `gpu3d_backend` (host/machine_gpu3d.h
// lends the machine's).
#include <cstdint>
#include <memory>
#include <string>

class model1;

// The marker: exactly the build identity, synced to disk; false (and a log
// line) when it isn't on disk.
bool write_gpu_start_marker(const std::string& path);

struct renderer_notice {
    std::string text;  // empty: none this run
    bool changed = false;
};
// The run's first notice wins; none while SDL_RENDER_DRIVER is set.
void set_cpu_notice(renderer_notice& notice, const char* reason, const char* advice, bool render_driver_set);

// True when the marker holds this build's identity (the last start died
// bringing up the GPU): the notice is set. Another build's or an empty marker
// is logged and left for the next write to replace.
bool read_gpu_start_marker(const std::string& path, renderer_notice& notice, bool render_driver_set);

// What the start-up check compares: the test scene on the CPU and on the GPU.
struct bench3d_result {
    bool completed = false;
    long long differ = -1;  // differing pixels; -1 when not completed
    long long coverage = -1, beyond_rounding = -1;
    int max_channel_delta = -1;
    double cpu_ms = 0.0, gpu_ms = 0.0;
};
inline constexpr int rounding_limit = 8;

// The seam where a GPU 3D back end plugs in.
class gpu3d_backend {
public:
    virtual ~gpu3d_backend() = default;
    virtual const char* name() const = 0;
    virtual bool is_software() const = 0;
    // Draws the test scene of a `width` x `height` frame on both renderers.
    virtual bench3d_result bench3d() = 0;
    // The machine's count of GPU 3D failures and whether the last was a wrong picture.
    virtual uint64_t failures() const { return 0; }
    virtual bool last_failure_wrong_picture() const { return false; }
    // The machine's switches: its 3D on this back end, and the wider limits
    // of the picture check when the player chose the GPU.
    virtual void set_switches(bool /*gpu_3d*/, bool /*loose_check*/) {}
};

// Coverage and beyond-rounding limits: GPU (strict) 25% / 10% of the
// pixels, Auto 5% / 1%, never below 64.
bool startup_check_passes(const bench3d_result& r, long long pixels, bool strict);
// Runs the back end's test scene and logs the result lines; `out` receives
// the comparison.
bool gpu_startup_check(gpu3d_backend& backend, bool shared, int width, int height, bool strict,
                       bench3d_result* out = nullptr);

struct gpu3d_choice {
    bool use_gpu = false;
    bool failed_for_run = false;
    uint64_t failures_seen = 0;
    bool tested = false;
};

struct gpu_start_flags {
    bool gpu_crashed = false;     // this build's marker was found
    bool gpu_next_start = false;  // the GPU wasn't started this run
    bool on_renderer_device = false;
    bool prefer_vulkan = false;   // only Windows prefers Vulkan first
};

// The 3D pictures' times summed for the timing line every 10 seconds.
struct three_d_timing {
    int64_t since = -1;  // when the sums began (ns); -1: no picture yet
    double gpu_ms = 0, cpu_ms = 0, recording_ms = 0, on_gpu_ms = 0;
    int gpu_pictures = 0, cpu_pictures = 0;
    uint64_t target_pictures = 0;  // the machine's count of pictures straight into the texture at the last line
};

// One 3D picture as the machine reports it.
struct three_d_picture {
    bool on_gpu = false;
    double ms = 0;            // its 3D time
    double recording_ms = 0;  // GPU: recording its commands
    double on_gpu_ms = 0;     // GPU: its time on the GPU
    uint64_t target_pictures = 0;  // the machine's running counts
    uint64_t checked = 0, differ = 0;
};

// Adds the picture to the sums; when 10 seconds have passed since they
// began, the timing line (with its line end) and the sums start again;
// else empty.
std::string note_3d_picture(three_d_timing& t, const std::string& label, const three_d_picture& p, int64_t now_ns);

// Everything choose_3d_renderer works on; the host owns it.
struct renderer_3d_context {
    int renderer_3d = 2;  // 0 CPU, 1 GPU, 2 Auto
    int scale = 2;
    int antialiasing = 1;
    std::string* auto_3d = nullptr;
    std::unique_ptr<gpu3d_backend> backend;  // none: the CPU draws the 3D
    gpu3d_choice choice;
    gpu_start_flags flags;
    renderer_notice notice;
    bool benchmark_run = false;
    bool render_driver_set = false;  // SDL_RENDER_DRIVER
    int frame_width = 496, frame_height = 384;
    // The machine's switches, handed to it by the host.
    bool machine_gpu_3d = false;
    bool machine_loose_check = false;
    three_d_timing timing;
};

// Key and letter of the `auto_3d` list for a scale and antialiasing: entries
// of the same key are dropped and "<scale>x<aa>:g" or ":c" appended.
std::string auto_3d_with(const std::string& list, int scale, int antialiasing, bool gpu);

void choose_3d_renderer(renderer_3d_context& c, const char* reason);
std::string renderer_3d_label(const renderer_3d_context& c);
// Once for each new picture: a GPU failure puts the 3D on the CPU for the run.
// Without a failure, the machine's last 3D picture goes into the timing line
// (at `now_ns` of the run's clock).
void report_renderer_status(renderer_3d_context& c, const model1* machine = nullptr, int64_t now_ns = 0);
// A race replay's playback machine has its own count of GPU 3D failures
// (`seen`, the count last looked at): a new one puts the run's 3D on the CPU
// with the one notice, unless either machine's failure already did.
void report_replay_gpu_failures(renderer_3d_context& c, uint64_t failures, uint64_t& seen);
