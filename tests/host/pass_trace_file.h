#pragma once
// Reading the loop's M1_TRACE file back: the header and one row a pass.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace host_test {

struct trace_pass {
    long long pass = 0;
    double t_ms = 0;
    int due = 0;
    unsigned long long frame = 0;
    char kind = 0;
    int hold = 0;  // the scene-change hold
    float alpha = 0;             // the blend's place between the two logic frames
    int list0 = -1, list1 = -1;  // the logic frames the picture blended
    double queued_ms = 0;
    int early = 0;  // 0 none, 1 from composition, 2 before present
    int tex_made = 0;            // textures the GPU compositor made
    unsigned long long up_kpx = 0;  // thousands of pixels it uploaded
    double compose_ms = 0, upload_ms = 0;
    // The machine's picture work of the pass.
    int tiles_full = 0, layers = 0, sky_build = 0, sky_scale = 0, padded = 0;
    double tiles_ms = 0, layers_ms = 0, sky_build_ms = 0, sky_scale_ms = 0, edge_ms = 0;
    int quads = 0;
    unsigned long long rb3d = 0;  // bytes of 3D read back from the GPU
    double draw_ms = 0, work_ms = 0;  // the picture's drawing; the pass without its pause
};

struct trace_file {
    std::string header;
    std::vector<trace_pass> passes;
};

inline trace_file read_trace(const std::string& path) {
    trace_file out;
    std::ifstream in(path);
    std::getline(in, out.header);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#")) continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        if (w.size() < 41) continue;
        trace_pass p;
        p.pass = std::stoll(w[0]);
        p.t_ms = std::stod(w[1]);
        p.due = std::stoi(w[2]);
        p.frame = std::stoull(w[3]);
        p.kind = w[9][0];
        p.hold = std::stoi(w[11]);
        p.alpha = std::stof(w[32]);
        p.list0 = std::stoi(w[33]);
        p.list1 = std::stoi(w[34]);
        p.queued_ms = std::stod(w[39]);
        p.early = std::stoi(w[40]);
        p.tex_made = std::stoi(w[21]);
        p.up_kpx = std::stoull(w[22]);
        p.compose_ms = std::stod(w[6]);
        p.upload_ms = std::stod(w[7]);
        p.tiles_full = std::stoi(w[12]);
        p.tiles_ms = std::stod(w[13]);
        p.layers = std::stoi(w[14]);
        p.layers_ms = std::stod(w[15]);
        p.sky_build = std::stoi(w[16]);
        p.sky_build_ms = std::stod(w[17]);
        p.sky_scale = std::stoi(w[18]);
        p.sky_scale_ms = std::stod(w[19]);
        p.padded = std::stoi(w[20]);
        p.quads = std::stoi(w[30]);
        p.edge_ms = std::stod(w[38]);
        if (w.size() > 41) p.rb3d = std::stoull(w[41]);
        p.draw_ms = std::stod(w[5]);
        if (w.size() > 42) p.work_ms = std::stod(w[42]);
        out.passes.push_back(p);
    }
    return out;
}

} // namespace host_test
