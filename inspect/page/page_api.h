#pragma once
// What the page asks of the analysis, as plain C functions that JavaScript
// calls on the WebAssembly module: files in as bytes, the report out as
// bytes. One recording at a time, as one person looks at one case.
//
// The page hands over the four files (cid_add_file), asks for the report
// (cid_analyse) and reads what it made (cid_output, cid_output_size).

#include <cstddef>
#include <cstdint>

extern "C" {

// Forgets the files and the report.
void cid_reset();

// Keeps a copy of one file: its name as the person's computer gave it
// (UTF-8), and its bytes.
void cid_add_file(const char* name, std::size_t nameSize, const std::uint8_t* bytes,
                  std::size_t size);

// Analyses the files given since the last reset, at a rate in samples a
// second or 0 to measure it. Returns what the program would exit with: 0 a
// valid caller-ID message, 1 none, 2 the files are not a recording (then
// the error output says why, in the program's words).
int cid_analyse(double rate);

// What the last analysis made.
enum CidOutput {
    kCidJson = 0,   // as callerid-inspect --json --no-wav --no-pictures --no-html gives it
    kCidHtml = 1,   // report.html, its players naming sinyal0.wav … sinyal3.wav
    kCidText = 2,   // the text report
    kCidError = 3,  // one line: why the files are not a recording
    kCidWav0 = 4,   // channel 0's WAV; 5, 6 and 7 the other channels'
};
const std::uint8_t* cid_output(int which);
std::size_t cid_output_size(int which);

}  // extern "C"
