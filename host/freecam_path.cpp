/*
 * Turns the text of a camera path into timed keys and events, then plays them back at times the
 * caller supplies. Each line is cut at its #, and its first word picks an event or a key; both
 * kinds share one running previous time. The first bad line ends the read. In play,
 * apply_freecam_events marks events in the path as fired, while freecam_path_sample only reads the
 * keys, so it can be asked for times in any order.
 */
#include "host/freecam_path.h"

#include "board/model1.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr float degrees_to_radians = 0.017453292f;
constexpr float full_turn = 6.2831855f;

bool path_line_error(freecam_path& path, int line) {
    path.error = "line " + std::to_string(line) + ": not understood";
    return false;
}

// strtod has to use up the whole word, so "12x" fails, and so do "inf" and "nan", which strtod
// itself accepts.
bool path_number(const std::string& word, double& out) {
    if (word.empty()) return false;
    char* end = nullptr;
    out = std::strtod(word.c_str(), &end);
    return end == word.c_str() + word.size() && std::isfinite(out);
}

bool read_float(std::istringstream& words, float& out) {
    std::string word;
    double value = 0;
    if (!(words >> word) || !path_number(word, value)) return false;
    out = static_cast<float>(value);
    return true;
}

// A time word: absolute, or "+n" after the previous time; never before it
// and never negative.
bool read_time(std::istringstream& words, double previous, double& out) {
    std::string word;
    if (!(words >> word) || !path_number(word, out)) return false;
    // strtod has already read "+5" as 5, so only the previous time is missing: after a line at 10,
    // "+5" gives 15, while a plain "5" is refused.
    if (word[0] == '+') out += previous;
    return std::isfinite(out) && out >= previous && out >= 0;
}

} // namespace

bool read_freecam_path(freecam_path& path, std::istream& in) {
    // Drops the keys, events and fired flags of an earlier read. After a bad line the entries
    // before it stay, so the return value tells success, not loaded().
    path = {};
    double previous = 0;
    std::string line;
    int number = 1;
    for (; std::getline(in, line); ++number) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string word, rest;
        if (!(words >> word) || word == "notoast") continue;
        if (word == "at") {
            freecam_event e;
            if (!read_time(words, previous, e.time) || !(words >> e.action) || words >> rest)
                return path_line_error(path, number);
            if (e.action != "on" && e.action != "off" && e.action != "quit" && e.action != "pause" &&
                e.action != "unpause")
                return path_line_error(path, number);
            path.events.push_back(e);
            previous = e.time;
        } else if (word == "key") {
            freecam_key k;
            std::string where, look;
            if (!read_time(words, previous, k.time) || !(words >> where)) return path_line_error(path, number);
            if (where == "pos") {
                if (!read_float(words, k.x) || !read_float(words, k.y) || !read_float(words, k.z))
                    return path_line_error(path, number);
            } else if (where == "rel") {
                float d = 0, a = 0, h = 0;
                if (!read_float(words, d) || !read_float(words, a) || !read_float(words, h) || d < 0)
                    return path_line_error(path, number);
                // The angle runs from -z towards +x: "rel 10 90 2" gives x = 10, y = 2 and z about
                // 0.
                const float radians = a * degrees_to_radians;
                k.x = d * std::sin(radians);
                k.y = h;
                k.z = -d * std::cos(radians);
            } else if (where != "game") {
                return path_line_error(path, number);
            }
            if (!(words >> look)) return path_line_error(path, number);
            if (look == "look") {
                if (!read_float(words, k.yaw) || !read_float(words, k.pitch)) return path_line_error(path, number);
                k.yaw *= degrees_to_radians;
                k.pitch *= degrees_to_radians;
            } else if (look == "lookat") {
                std::string target;
                if (!(words >> target) || target != "game") return path_line_error(path, number);
                // The game is at the origin, so the negated position points to it: from x = 10, y
                // = 10, z = 0 the yaw is -90 degrees and the pitch -45.
                k.yaw = std::atan2(-k.x, -k.z);
                k.pitch = std::atan2(-k.y, std::hypot(k.x, k.z));
            } else {
                return path_line_error(path, number);
            }
            if (words >> rest) return path_line_error(path, number);
            for (float v : {k.x, k.y, k.z, k.yaw, k.pitch})
                if (!std::isfinite(v)) return path_line_error(path, number);
            // read_time lets equal times through, which suits events, but two keys at one time
            // would make dt zero in freecam_path_sample.
            if (!path.keys.empty() && !(k.time > path.keys.back().time)) return path_line_error(path, number);
            path.keys.push_back(k);
            previous = k.time;
        } else {
            return path_line_error(path, number);
        }
    }
    if (in.bad()) {
        path.error = "couldn't read path";
        return false;
    }
    if (!path.loaded()) {
        path.error = "path is empty";
        return false;
    }
    path.error.clear();
    return true;
}

bool freecam_path_open(freecam_path& path, const std::string& file) {
    std::ifstream in(file);
    if (!in) {
        path = {};
        path.error = "can't open path file";
        return false;
    }
    return read_freecam_path(path, in);
}

void apply_freecam_events(freecam_path& path, model1& machine, bool& paused, bool& running, double t) {
    for (freecam_event& e : path.events) {
        // Events due in the same call all run, so with pause at 5 and unpause at 6, a step from 4
        // to 7 leaves paused false.
        if (e.fired || e.time > t) continue;
        e.fired = true;
        if (e.action == "on") machine.set_free_cam(true);
        else if (e.action == "off") machine.set_free_cam(false);
        else if (e.action == "quit") running = false;
        else if (e.action == "pause") paused = true;
        else if (e.action == "unpause") paused = false;
    }
}

bool freecam_path_sample(const freecam_path& path, double t, freecam_key& pose) {
    const std::vector<freecam_key>& k = path.keys;
    if (k.empty() || t < k.front().time) return false;
    std::size_t i = 0;
    while (i + 1 < k.size() && k[i + 1].time <= t) ++i;
    // From the last key on, its pose is held, and pose.time is then the key's own time, not t.
    if (i + 1 == k.size()) {
        pose = k[i];
        return true;
    }
    const freecam_key& p = k[i];
    const freecam_key& q = k[i + 1];
    const double dt = q.time - p.time;
    const float s = static_cast<float>((t - p.time) / dt);
    const float s2 = s * s, s3 = s2 * s;
    const float h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s, h01 = 3 * s2 - 2 * s3, h11 = s3 - s2;
    auto curve = [&](float freecam_key::*v) {
        // A key's slope is taken between its two neighbours and scaled to this segment, which
        // keeps the speed continuous across unevenly spaced keys. With x = 0, 5, 20 at times 0,
        // 10, 30, the second segment's m0 is 20 / 30 * 20 = 13.3. End keys get slope zero, so the
        // camera starts and stops at rest.
        const float m0 = i > 0 ? static_cast<float>(dt / (q.time - k[i - 1].time)) * (q.*v - k[i - 1].*v) : 0.0f;
        const float m1 =
            i + 2 < k.size() ? static_cast<float>(dt / (k[i + 2].time - p.time)) * (k[i + 2].*v - p.*v) : 0.0f;
        return h00 * p.*v + h10 * m0 + h01 * q.*v + h11 * m1;
    };
    pose.time = t;
    pose.x = curve(&freecam_key::x);
    pose.y = curve(&freecam_key::y);
    pose.z = curve(&freecam_key::z);
    // The angles ease to a standstill at every key: s = 0.25 gives about 0.10, s = 0.5 gives 0.5.
    const float e = s3 * (s * (6 * s - 15) + 10);
    // remainder keeps the difference within half a turn, so going from 170 to -170 degrees turns
    // by +20, not -340.
    pose.yaw = p.yaw + e * std::remainder(q.yaw - p.yaw, full_turn);
    pose.pitch = p.pitch + e * (q.pitch - p.pitch);
    return true;
}
