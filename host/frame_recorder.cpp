#include "host/frame_recorder.h"

#include "common/log.h"
#include "host/pacing.h"
#include "host/presentation.h"

#include <SDL3/SDL_surface.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int wav_rate = 48000;
// Frames handed to the writer and not yet in the pipe: the game runs ahead of
// the encoder by at most these.
constexpr std::size_t frames_in_flight = 2;
constexpr uint64_t wav_data_limit = (uint64_t{1} << 32) - 37;  // past it the RIFF size field would overflow

void wav_put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void wav_put32(uint8_t* p, uint32_t v) {
    wav_put16(p, v);
    wav_put16(p + 2, v >> 16);
}

bool write_all(int fd, const uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::vector<std::string> encoder_arguments(const std::string& folder, int width, int height, int fps) {
    return {"ffmpeg", "-loglevel", "error", "-y", "-f", "rawvideo", "-pixel_format", "rgba", "-video_size",
            std::to_string(width) + "x" + std::to_string(height), "-framerate", std::to_string(fps), "-i", "-",
            "-c:v", "libx264", "-preset", "slow", "-crf", "12", "-pix_fmt", "yuv420p", "-movflags", "+faststart",
            folder + "/video.mp4"};
}

bool frame_recorder::start(const std::string& folder, int output_width, int output_height, int rate) {
    if (pipe_fd >= 0 || wav) return set_error("recording already started");
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made) return set_error("couldn't create " + folder + ": " + made.message());
    width = output_width / 2 * 2;
    height = output_height / 2 * 2;
    fps = rate;
    if (width < 2 || height < 2) return set_error("renderer output is too small");

    // The encoder gets the folder as one argument of its own: no shell reads
    // the player's folder name.
    std::vector<std::string> words = encoder_arguments(folder, width, height, fps);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return set_error("couldn't start ffmpeg");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    const int spawned = posix_spawnp(&child, encoder.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    if (spawned != 0) {
        child = -1;
        ::close(fds[1]);
        return set_error("couldn't start ffmpeg");
    }
    pipe_fd = fds[1];
    // A bigger pipe takes a frame in fewer writes, with fewer waits for the
    // encoder to be scheduled; the system's limit is fine where it is lower.
    ::fcntl(pipe_fd, F_SETPIPE_SZ, 1 << 20);

    // An encoder that has gone makes the next write fail instead of ending
    // the program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // The cause is kept before the encoder is stopped: an encoder that got
    // no frames may fail too, and its line would hide why.
    if (::sigaction(SIGPIPE, &ignore, &saved_sigpipe) != 0) {
        set_error(std::string("couldn't ignore SIGPIPE: ") + std::strerror(errno));
        finish();
        return false;
    }
    sigpipe_replaced = true;

    wav = std::fopen((folder + "/sound.wav").c_str(), "wb");
    if (!wav) {
        set_error("couldn't create " + folder + "/sound.wav");
        finish();
        return false;
    }
    wav_bytes = 0;
    if (!update_wav_header()) {
        error.clear();
        return set_error("couldn't write the WAV header");
    }
    return true;
}

bool frame_recorder::add_frame(SDL_Renderer* renderer, uint64_t count) {
    if (!open()) return set_error("recording is not active");
    if (count == 0) return true;
    SDL_Surface* read = read_window_pixels(renderer);
    if (!read) return set_error(std::string("couldn't read the rendered frame: ") + SDL_GetError());
    // Renderers read back as 0xAARRGGBB words (B, G, R, A in memory): the
    // writer swaps them to R, G, B, A, where SDL's general conversion took
    // about a hundred times as long on a 1366 x 768 window.
    const SDL_PixelFormat format = read->format;
    if (format == SDL_PIXELFORMAT_ARGB8888 || format == SDL_PIXELFORMAT_XRGB8888 ||
        format == SDL_PIXELFORMAT_ABGR8888)
        return queue_frame(read, format != SDL_PIXELFORMAT_ABGR8888, format == SDL_PIXELFORMAT_XRGB8888, count);
    SDL_Surface* rgba = SDL_ConvertSurface(read, SDL_PIXELFORMAT_ABGR8888);
    SDL_DestroySurface(read);
    if (!rgba) return set_error(std::string("couldn't convert the rendered frame: ") + SDL_GetError());
    return queue_frame(rgba, false, false, count);
}

bool frame_recorder::write_frame(const uint8_t* pixels, int pitch, int surface_width, int surface_height) {
    if (!open()) return set_error("recording is not active");
    if (!flush()) return false;
    if (surface_width < width || surface_height < height)
        return set_error("renderer output changed size during recording");
    rows.resize(static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
    encoder_rows(pixels, pitch, false, false, rows.data());
    if (!pipe_frame(rows.data())) return set_error("ffmpeg stopped accepting video frames");
    return true;
}

void frame_recorder::encoder_rows(const uint8_t* pixels, int pitch, bool swap_red_blue, bool opaque,
                                  uint8_t* out) const {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    // Row y never lands on a later row's pixels (row <= pitch), so the rows
    // can move up in place, in order.
    for (int y = 0; y < height; ++y) {
        uint8_t* to = out + row * static_cast<std::size_t>(y);
        const uint8_t* in = pixels + static_cast<std::ptrdiff_t>(pitch) * y;
        if (!swap_red_blue) {
            if (to != in) std::memmove(to, in, row);
            continue;
        }
        // Whole words, red and blue exchanged, each read before it is
        // written: the compiler makes this a vector loop.
        const uint32_t alpha = opaque ? 0xFF000000u : 0;
        for (int x = 0; x < width; ++x) {
            uint32_t v;
            std::memcpy(&v, in + 4 * x, 4);
            v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16 | alpha;
            std::memcpy(to + 4 * x, &v, 4);
        }
    }
}

// One write a frame: a pipe takes big writes with fewer wake-ups.
bool frame_recorder::pipe_frame(const uint8_t* frame) const {
    return write_all(pipe_fd, frame, static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(height));
}

// The read-back goes to the writer as it is: the drawing thread neither
// copies nor frees its pixels. A picture repeated goes once, with its count.
bool frame_recorder::queue_frame(SDL_Surface* surface, bool swap_red_blue, bool opaque, uint64_t count) {
    if (surface->w < width || surface->h < height) {
        SDL_DestroySurface(surface);
        return set_error("renderer output changed size during recording");
    }
    if (!writer.joinable()) {
        try {
            writer = std::thread([this] { writer_loop(); });
        } catch (const std::system_error&) {
            SDL_DestroySurface(surface);
            return set_error("couldn't start the video frame writer");
        }
    }
    {
        std::unique_lock hold(lock);
        changed.wait(hold,
                     [this] { return queue.size() + (writing ? 1 : 0) < frames_in_flight || !writer_error.empty(); });
        if (!writer_error.empty()) {
            const std::string failure = writer_error;
            hold.unlock();
            SDL_DestroySurface(surface);
            return set_error(failure);
        }
        queue.push_back({surface, swap_red_blue, opaque, count});
    }
    changed.notify_all();
    return true;
}

void frame_recorder::writer_loop() {
#if defined(SCHED_BATCH)
    // A woken writer never takes the core from the thread that woke it: of
    // the usual policy it often did on a busy machine, and the game's pass
    // then waited for the frame's conversion as if it were its own work.
    const sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
#endif
    std::unique_lock hold(lock);
    for (;;) {
        changed.wait(hold, [this] { return !queue.empty() || stopping; });
        if (queue.empty()) return;
        const queued_frame frame = queue.front();
        queue.pop_front();
        writing = true;
        // After a failure the frames are dropped: the run stops at the next call.
        const bool failed = !writer_error.empty();
        hold.unlock();
        bool sent = failed;
        if (!failed) {
            uint8_t* pixels = static_cast<uint8_t*>(frame.surface->pixels);
            encoder_rows(pixels, frame.surface->pitch, frame.swap_red_blue, frame.opaque, pixels);
            sent = true;
            for (uint64_t i = 0; i < frame.count && sent; ++i) sent = pipe_frame(pixels);
        }
        SDL_DestroySurface(frame.surface);
        hold.lock();
        writing = false;
        if (!sent) writer_error = "ffmpeg stopped accepting video frames";
        changed.notify_all();
    }
}

bool frame_recorder::flush() {
    std::unique_lock hold(lock);
    changed.wait(hold, [this] { return (queue.empty() && !writing) || !writer_error.empty(); });
    if (writer_error.empty()) return true;
    const std::string failure = writer_error;
    hold.unlock();
    return set_error(failure);
}

void frame_recorder::stop_writer() {
    if (!writer.joinable()) return;
    {
        const std::lock_guard hold(lock);
        stopping = true;
    }
    changed.notify_all();
    writer.join();
    stopping = false;
    if (!writer_error.empty()) set_error(writer_error);
}

bool frame_recorder::check_wav_limit(uint64_t bytes) {
    if (!wav) return set_error("WAV output is not open");
    if (bytes > wav_data_limit - std::min<uint64_t>(wav_data_limit, wav_bytes))
        return set_error("WAV recording exceeds the 4 GiB RIFF limit");
    return true;
}

bool frame_recorder::write_wav(std::span<const int16_t> samples) {
    if (!wav || samples.empty()) return true;
    const uint64_t bytes = samples.size() * 2;
    if (!check_wav_limit(bytes)) return false;
    std::vector<uint8_t> out(bytes);
    for (std::size_t i = 0; i < samples.size(); ++i) wav_put16(&out[2 * i], static_cast<uint16_t>(samples[i]));
    if (std::fwrite(out.data(), 1, out.size(), wav) != out.size()) return set_error("couldn't write WAV audio");
    wav_bytes += static_cast<uint32_t>(bytes);
    return true;
}

bool frame_recorder::write_silence(uint64_t sample_frames) {
    if (sample_frames >= (uint64_t{1} << 62)) return set_error("silent WAV audio size overflow");
    const uint64_t bytes = sample_frames * 4;
    if (!check_wav_limit(bytes)) return false;
    static constexpr uint8_t zeros[4096] = {};
    for (uint64_t left = bytes; left > 0;) {
        const std::size_t part = static_cast<std::size_t>(std::min<uint64_t>(left, sizeof zeros));
        if (std::fwrite(zeros, 1, part, wav) != part) return set_error("couldn't write silent WAV audio");
        left -= part;
    }
    wav_bytes += static_cast<uint32_t>(bytes);
    return true;
}

bool frame_recorder::update_wav_header() {
    if (!wav) return set_error("couldn't update the WAV header");
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    wav_put32(h + 4, wav_bytes + 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    wav_put32(h + 16, 16);
    wav_put16(h + 20, 1);
    wav_put16(h + 22, 2);
    wav_put32(h + 24, wav_rate);
    wav_put32(h + 28, wav_rate * 4);
    wav_put16(h + 32, 4);
    wav_put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    wav_put32(h + 40, wav_bytes);
    if (std::fseek(wav, 0, SEEK_SET) != 0 || std::fwrite(h, 1, sizeof h, wav) != sizeof h ||
        std::fseek(wav, 0, SEEK_END) != 0)
        return set_error("couldn't update the WAV header");
    return true;
}

bool frame_recorder::finish() {
    // The frames handed over reach the encoder before its pipe closes.
    stop_writer();
    bool ok = error.empty();
    if (wav) {
        const bool header = update_wav_header();
        if (std::fclose(wav) != 0) {
            set_error("couldn't finish WAV audio");
            ok = false;
        } else {
            ok = ok && header;
        }
        wav = nullptr;
    }
    if (pipe_fd >= 0) {
        ::close(pipe_fd);
        pipe_fd = -1;
        int status = 0;
        pid_t waited;
        do waited = ::waitpid(child, &status, 0);
        while (waited < 0 && errno == EINTR);
        child = -1;
        if (waited < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            set_error("ffmpeg did not finish successfully");
            ok = false;
        }
    }
    if (sigpipe_replaced) {
        sigpipe_replaced = false;
        if (::sigaction(SIGPIPE, &saved_sigpipe, nullptr) != 0) {
            set_error("couldn't restore SIGPIPE handling");
            ok = false;
        }
    }
    return ok;
}

bool read_record_env(const char* name, const char* text, uint64_t& value) {
    if (!text) return true;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno == ERANGE || v < 0) {
        m1::log_line("record: invalid %s value '%s'\n", name, text);
        return false;
    }
    value = static_cast<uint64_t>(v);
    return true;
}

bool read_record_switches(const char* folder, const char* from, const char* to, const char* hz,
                          record_switches& out) {
    if (hz) {
        errno = 0;
        char* end = nullptr;
        const long long v = std::strtoll(hz, &end, 10);
        if (*hz == '\0' || *end != '\0' || errno == ERANGE) {
            m1::log_line("record: invalid M1_RECORD_HZ value '%s'\n", hz);
            return false;
        }
        out.hz = static_cast<int>(std::clamp<long long>(v, 1, 240));
    }
    if (!folder) return true;
    const bool from_ok = read_record_env("M1_RECORD_FROM", from, out.from);
    const bool to_ok = read_record_env("M1_RECORD_TO", to, out.to);
    if (!*folder || !from_ok || !to_ok || out.to < out.from) {
        m1::log_line("record: expected M1_RECORD=directory and a nonnegative frame range with TO >= FROM\n");
        return false;
    }
    out.folder = folder;
    return true;
}

uint64_t due_video_frames(recording_state& r, bool held, double pass_seconds, uint64_t frames_done,
                          double frame_clock) {
    if (held) {
        const double frames = pass_seconds * r.switches.hz + r.carry;
        const double whole = std::floor(frames);
        r.carry = frames - whole;
        return static_cast<uint64_t>(whole);
    }
    const double run = static_cast<double>(frames_done - r.start_frame) +
                       std::clamp(frame_clock - static_cast<double>(frames_done), 0.0, 1.0);
    const auto should = static_cast<uint64_t>(std::floor(std::max(0.0, run) * r.switches.hz / machine_rate)) + 1;
    // The held frames stand for held time, not game time: they are not
    // counted against the game's frames, or a pause would be taken back
    // from the video once the game runs again.
    const uint64_t running = r.frames_written - r.held_frames;
    return should > running ? should - running : 0;
}

bool write_held_silence(recording_state& r) {
    const uint64_t should = r.held_frames * wav_rate / static_cast<uint64_t>(r.switches.hz);
    if (should <= r.silent_frames) return true;
    if (!r.recorder.write_silence(should - r.silent_frames)) return false;
    r.silent_frames = should;
    return true;
}

bool finish_recording(recording_state& r) {
    if (!r.started || r.failed) return !r.failed;
    if (!r.recorder.error.empty() || !r.recorder.finish()) {
        m1::log_line("record: %s\n", r.recorder.error.c_str());
        r.failed = true;
        return false;
    }
    m1::log_line("record: finished %llu video frames in %s\n", static_cast<unsigned long long>(r.frames_written),
                 r.switches.folder.c_str());
    return true;
}
