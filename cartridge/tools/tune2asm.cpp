// Turns tunes written as text into the sound engine's byte streams: one assembly file (for one ROM
// bank, with the note period table) and a C header.
//
//   tune2asm OUT.s OUT.h TUNE.txt...
//
// A tune file (';' starts a comment anywhere on a line; '|' bar lines are ignored):
//   bank N                        ROM bank of the data (the sound engine's bank)
//   song NAME tma T step S        a new song: the timer modulo T sets the tick rate
//                                 (4096 / (256 - T) ticks a second), one step lasts S ticks
//   ch N                          following tokens go to channel N (1-4) of the song
// Tokens: a note c4 d#5 eb3 (octaves 2-7), a rest '-', a drum k s h x (channel 4: kick, snare,
// closed hat, open hat); each may end in :N for N steps (default 1). '@NAME' picks an instrument,
// '[' marks the loop point, ']' jumps back to it, '!' ends the channel.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The engine's instruments, in the order of its table.
const char* const kInstruments[] = {"lead", "soft", "pluck", "bell", "bass", "hollow", "drums"};

enum : int { kRest = 0x60, kDrumBase = 0x48, kInstr = 0x80, kLoop, kJump, kEnd };

struct Song {
    std::string name;
    int tma = 0xC0, step = 8;
    std::vector<int> channels[4];
    bool used[4] = {false, false, false, false};
};

[[noreturn]] void fail(const std::string& where, const std::string& what) {
    std::fprintf(stderr, "tune2asm: %s: %s\n", where.c_str(), what.c_str());
    std::exit(1);
}

std::string upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Splits "c#4:3" into the name and the step count.
int split_length(std::string& token, const std::string& where) {
    size_t colon = token.find(':');
    if (colon == std::string::npos) return 1;
    int steps = std::atoi(token.c_str() + colon + 1);
    if (steps <= 0) fail(where, "bad length in '" + token + "'");
    token.resize(colon);
    return steps;
}

int pitch(const std::string& note, const std::string& where) {
    static const int kSemitone[] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
    if (note.size() < 2 || note[0] < 'a' || note[0] > 'g') fail(where, "bad note '" + note + "'");
    int semitone = kSemitone[note[0] - 'a'];
    size_t i = 1;
    if (note[i] == '#')
        semitone++, i++;
    else if (note[i] == 'b' && note.size() > 2)
        semitone--, i++;
    int octave = note[i] - '0';
    if (i + 1 != note.size() || octave < 2 || octave > 7)
        fail(where, "bad octave in '" + note + "'");
    int p = (octave - 2) * 12 + semitone;
    if (p < 0 || p >= 72) fail(where, "note out of range: " + note);
    return p;
}

void add_timed(Song& song, std::vector<int>& out, int code, int steps, const std::string& where) {
    int ticks = steps * song.step;
    if (ticks > 255) fail(where, "note longer than 255 ticks");
    out.push_back(code);
    out.push_back(ticks);
}

void add_token(Song& song, int channel, std::string token, const std::string& where) {
    std::vector<int>& out = song.channels[channel];
    if (token[0] == '@') {
        for (int i = 0; i < int(std::size(kInstruments)); i++)
            if (token.substr(1) == kInstruments[i]) {
                out.insert(out.end(), {kInstr, i});
                return;
            }
        fail(where, "unknown instrument " + token);
    }
    if (token == "[") return out.push_back(kLoop);
    if (token == "]") return out.push_back(kJump);
    if (token == "!") return out.push_back(kEnd);
    int steps = split_length(token, where);
    static const std::string kDrums = "kshx";
    if (token == "-") return add_timed(song, out, kRest, steps, where);
    if (channel == 3 && token.size() == 1 && kDrums.find(token[0]) != std::string::npos)
        return add_timed(song, out, kDrumBase + int(kDrums.find(token[0])), steps, where);
    add_timed(song, out, pitch(token, where), steps, where);
}

void read_tunes(const char* path, std::vector<Song>& songs, int& bank) {
    std::ifstream file(path);
    if (!file) fail(path, "cannot open");
    std::string line;
    int channel = -1;
    for (int number = 1; std::getline(file, line); number++) {
        std::string where = std::string(path) + ":" + std::to_string(number);
        line = line.substr(0, line.find(';'));
        std::istringstream in(line);
        std::string token, skip;
        while (in >> token) {
            if (token == "bank")
                in >> bank;
            else if (token == "song") {
                songs.emplace_back();
                in >> songs.back().name >> skip >> songs.back().tma >> skip >> songs.back().step;
                channel = -1;
            } else if (token == "ch") {
                in >> channel;
                if (songs.empty() || channel < 1 || channel > 4) fail(where, "bad channel");
                songs.back().used[--channel] = true;
            } else if (token == "|")
                continue;
            else if (channel < 0)
                fail(where, "token outside a channel: " + token);
            else
                add_token(songs.back(), channel, token, where);
        }
    }
}

void emit_bytes(std::ofstream& s, const std::vector<int>& bytes) {
    for (size_t i = 0; i < bytes.size(); i += 16) {
        s << "\t.db ";
        for (size_t j = i; j < bytes.size() && j < i + 16; j++)
            s << (j > i ? "," : "") << bytes[j];
        s << "\n";
    }
}

// Channel periods: 2048 - 131072 / f, with C2 at 65.41 Hz.
void emit_periods(std::ofstream& s) {
    s << "_note_periods::\n";
    for (int p = 0; p < 72; p++) {
        double f = 440.0 * std::pow(2.0, (p + 24 - 57) / 12.0);
        int period = 2048 - int(std::lround(131072.0 / f));
        s << "\t.dw " << (period < 0 ? 0 : period) << "\n";
    }
}

void write_outputs(const std::vector<Song>& songs, int bank, const char* asm_path,
                   const char* header_path) {
    std::ofstream s(asm_path), h(header_path);
    if (!s || !h) fail(asm_path, "cannot write outputs");
    s << "; Generated by tune2asm: do not edit.\n\t.area _CODE_" << bank << "\n";
    emit_periods(s);
    h << "// Generated by tune2asm: do not edit.\n#pragma once\n#include <stdint.h>\n";
    for (int i = 0; i < int(std::size(kInstruments)); i++)
        h << "#define INSTR_" << upper(kInstruments[i]) << " " << i << "\n";
    h << "#define INSTR_COUNT " << std::size(kInstruments) << "\n#define MUSIC_BANK " << bank
      << "\nextern const uint16_t note_periods[72];\n";
    for (const Song& song : songs) {
        s << "_song_" << song.name << "::\n\t.db " << song.tma << "\n";
        for (int c = 0; c < 4; c++)
            s << "\t.dw "
              << (song.used[c] ? "_song_" + song.name + "_" + std::to_string(c + 1) : "0") << "\n";
        for (int c = 0; c < 4; c++) {
            if (!song.used[c]) continue;
            s << "_song_" << song.name << "_" << c + 1 << ":\n";
            emit_bytes(s, song.channels[c]);
        }
        h << "extern const uint8_t song_" << song.name << "[];\n";
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: tune2asm OUT.s OUT.h TUNE.txt...\n");
        return 1;
    }
    std::vector<Song> songs;
    int bank = 0;
    for (int i = 3; i < argc; i++)
        read_tunes(argv[i], songs, bank);
    write_outputs(songs, bank, argv[1], argv[2]);
    return 0;
}
