#pragma once
// Video and sound of play (M1_RECORD): every presented window picture is read
// back and piped as raw RGBA frames into an ffmpeg process that encodes
// "video.mp4", and the machine's sound goes beside it into "sound.wav".
// Video frames follow the game's own time at a fixed rate; while the game is
// held (paused or in the menu) the held picture keeps being written and
// silence of the same length is added to the sound. The window is read
// back once a pass on the thread that draws it, and the read-back itself is
// handed to a writer thread of the recorder's own, which puts the pixels in
// the encoder's order and into its pipe as often as the picture is due: the
// drawing thread copies nothing, and waits for the encoder only when it is
// two pictures behind.
#include <SDL3/SDL_render.h>

#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <limits>
#include <mutex>
#include <span>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

// The encoder's argument vector, word for word (no shell ever sees the folder).
std::vector<std::string> encoder_arguments(const std::string& folder, int width, int height, int fps);

class frame_recorder {
public:
    frame_recorder() = default;
    frame_recorder(const frame_recorder&) = delete;
    frame_recorder& operator=(const frame_recorder&) = delete;
    ~frame_recorder() { finish(); }

    bool start(const std::string& folder, int output_width, int output_height, int fps);
    // `count` video frames of the renderer's current target, read back once
    // and handed to the writer thread. A failure of the writer's shows here
    // (or in finish) on the next call.
    bool add_frame(SDL_Renderer* renderer, uint64_t count = 1);
    // Waits until every frame handed to the writer is in the encoder's pipe;
    // false when the writer failed (its line then in `error`).
    bool flush();
    // One video frame from ABGR8888 pixels (bytes R, G, B, A), `pitch` bytes a
    // row, at least the video's size: the top-left width x height go out,
    // after the frames handed to the writer, before this returns.
    bool write_frame(const uint8_t* pixels, int pitch, int surface_width, int surface_height);
    // One machine frame's interleaved stereo samples.
    bool write_wav(std::span<const int16_t> samples);
    bool write_silence(uint64_t sample_frames);
    bool update_wav_header();
    bool check_wav_limit(uint64_t bytes);
    // Closes the WAV and waits for the encoder; true when all went well.
    bool finish();
    bool open() const { return pipe_fd >= 0 && wav != nullptr; }

    std::string error;      // the first failure; later ones never replace it
    int width = 0, height = 0, fps = 0;
    uint32_t wav_bytes = 0; // sample bytes after the 44-byte header
    // Test seam: the program run instead of "ffmpeg" (found on PATH).
    std::string encoder = "ffmpeg";

private:
    // A read-back waiting for the writer, owned by the recorder until the
    // writer destroys it: its pixels B, G, R, A when `swap_red_blue` (the
    // alpha byte 0xFF when `opaque`), else R, G, B, A; `count` video frames.
    struct queued_frame {
        SDL_Surface* surface = nullptr;
        bool swap_red_blue = false;
        bool opaque = false;
        uint64_t count = 1;
    };
    // The top-left width x height of the pixels to `out` (room for them), in
    // the encoder's order; `out` may be `pixels` itself (the rows move up).
    void encoder_rows(const uint8_t* pixels, int pitch, bool swap_red_blue, bool opaque, uint8_t* out) const;
    bool pipe_frame(const uint8_t* frame) const;
    bool queue_frame(SDL_Surface* surface, bool swap_red_blue, bool opaque, uint64_t count);
    void writer_loop();
    void stop_writer();
    bool set_error(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }
    int pipe_fd = -1;
    pid_t child = -1;
    std::FILE* wav = nullptr;
    struct sigaction saved_sigpipe {};
    bool sigpipe_replaced = false;
    std::vector<uint8_t> rows;  // write_frame's rows for the pipe

    // The writer thread, started with the first frame of add_frame. The
    // fields below `writer` are guarded by `lock`.
    std::thread writer;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<queued_frame> queue;
    bool writing = false;      // the writer holds a frame
    bool stopping = false;
    std::string writer_error;  // the writer's first failure
};

// M1_RECORD, M1_RECORD_FROM, M1_RECORD_TO and M1_RECORD_HZ, read at start.
struct record_switches {
    std::string folder;  // empty: no recording
    uint64_t from = 0;
    uint64_t to = std::numeric_limits<uint64_t>::max();
    int hz = 60;
};

// An unset variable leaves `value` as it is; a set one must be a whole
// decimal number of 0 or more, else the "invalid" line and false.
bool read_record_env(const char* name, const char* text, uint64_t& value);
// All four switches (null = unset); false after the lines that end the
// start-up with exit code 1.
bool read_record_switches(const char* folder, const char* from, const char* to, const char* hz, record_switches& out);

// What the loop keeps for a recording.
struct recording_state {
    record_switches switches;
    frame_recorder recorder;
    bool started = false;
    bool failed = false;
    uint64_t start_frame = 0;
    uint64_t frames_written = 0;
    uint64_t held_frames = 0;      // ... of them while the game was held
    uint64_t silent_frames = 0;    // silent sample frames written
    double carry = 0;              // held time's fraction of a video frame

    bool on() const { return !switches.folder.empty(); }
    bool recording() const { return started && !failed && recorder.open() && recorder.error.empty(); }
};

// Video frames due this pass. Held: the pass time's frames plus the carry.
// Running: the frames that should exist by now (the frame clock's fraction
// of the next machine frame counted) minus those written while running.
uint64_t due_video_frames(recording_state& r, bool held, double pass_seconds, uint64_t frames_done,
                          double frame_clock);
// The silent sample frames that should stand for the held video frames now,
// added to the WAV; false on a write failure.
bool write_held_silence(recording_state& r);
// Ends the recording at shut-down: "record: finished ..." or "record: %s";
// false when it failed (now or before).
bool finish_recording(recording_state& r);
