# Compares the web build's output of libs-check (first file) with the native
# build's (second file), line by line. FFT lines agree to 1e-12 of their
# magnitude (both are IEEE doubles, but the two compilers may order the
# arithmetic differently); libsamplerate works in single precision, so its
# lines get 1e-6; every other line must be the same text.
# Prints the largest differences seen; exits 1 if a line disagrees.
function numeric(s) { return s ~ /^[-+]?[0-9.]+([eE][-+]?[0-9]+)?$/ }
NR == FNR { web[FNR] = $0; web_lines = FNR; next }
{
  native_lines = FNR
  if (!(FNR in web)) { print "native has an extra line: " $0; bad = 1; next }
  tolerance = $1 == "fft" ? 1e-12 : $1 == "src" ? 1e-6 : 0
  n = split(web[FNR], w, " ")
  if (n != NF) { print "lines differ: web '" web[FNR] "' native '" $0 "'"; bad = 1; next }
  for (i = 1; i <= NF; ++i) {
    if (w[i] == $i) continue
    if (tolerance > 0 && numeric(w[i]) && numeric($i)) {
      scale = ($i < 0 ? -$i : $i); if (scale < 1) scale = 1
      d = (w[i] - $i) / scale; if (d < 0) d = -d
      if (d > worst[$1]) worst[$1] = d
      if (d <= tolerance) continue
    }
    print "lines differ: web '" web[FNR] "' native '" $0 "'"; bad = 1; break
  }
}
END {
  if (web_lines != native_lines) { print "web printed " web_lines " lines, native " native_lines; bad = 1 }
  printf "largest relative difference: fft %.3g, src %.3g\n", worst["fft"] + 0, worst["src"] + 0
  exit bad
}
