#!/usr/bin/env bash
# Builds the fuzz targets of the command argument readers and of the settings reader with libFuzzer
# (Debian clang + libfuzzer-14-dev) and runs each for a bounded time: FUZZ_SECONDS (default 60). Any
# crash, hang or leak fails the run; the input that caused it is left in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT="${KIVO_FUZZ_DIR:-build-fuzz}"
SECONDS_TO_RUN="${FUZZ_SECONDS:-60}"
mkdir -p "$OUT/corpus"
# Built with g++ (clang 14 cannot compile libstdc++ 12's std::expected) and linked with the libFuzzer
# runtime of Debian's clang, which brings main(). g++'s comparison hooks (trace-cmp) guide the
# mutations through value profiles; the sanitizers catch crashes and LeakSanitizer the leaks.
FUZZER_RT="$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null | head -n 1)"
if [ -z "$FUZZER_RT" ]; then
  echo "libFuzzer is not installed (Debian: clang libfuzzer-14-dev)" >&2
  exit 1
fi
CXXFLAGS=(-std=c++23 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined
  -fsanitize-coverage=trace-cmp
  -Ilibs/kivo-core/include -Ilibs/kivo-ipc/include -Ilibs/kivo-store/include -DKIVO_LOG_TARGET='"kivo_ipc"')
g++ "${CXXFLAGS[@]}" $(pkg-config --cflags tomlplusplus) -o "$OUT/kivo-ipc-readers-fuzz" \
  libs/kivo-ipc/fuzz/readers_fuzz.cpp libs/kivo-ipc/src/json_reader.cpp libs/kivo-ipc/src/args.cpp \
  libs/kivo-ipc/src/arg_records.cpp libs/kivo-core/src/json_writer.cpp libs/kivo-core/src/settings.cpp \
  libs/kivo-core/src/utf8.cpp libs/kivo-core/src/retention.cpp libs/kivo-core/src/json_read.cpp \
  libs/kivo-core/src/json_tokens.cpp libs/kivo-core/src/log.cpp \
  libs/kivo-core/src/console.cpp libs/kivo-core/src/clock.cpp libs/kivo-core/src/thread.cpp "$FUZZER_RT" -licuuc -lfmt -lpthread
# A few seeds in the shapes the commands receive.
printf '%s' '{"body":{"key":"k","color_index":3,"parents":[1,2],"symmetric":true}}' >"$OUT/corpus/body"
printf '%s' '{"sources":[["meeting",12],{"kind":"note","id":-1}],"id":7}' >"$OUT/corpus/sources"
printf '%s' '{"options":{"default_style":{"camel":null},"apps":[["code.exe","editor","kebab"]],"injection":"clipboard"}}' >"$OUT/corpus/options"
printf '%s' '{"options":[true,false,true,"snake","/w",[{"app":"a","class":"prose"}]]}' >"$OUT/corpus/array"
"$OUT/kivo-ipc-readers-fuzz" -max_total_time="$SECONDS_TO_RUN" -use_value_profile=1 -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$OUT/" "$OUT/corpus"

# The settings reader: config.toml as any byte string, seeded with the strings TOML's escape rules
# end (escaped quotes in every string kind) and the default file.
mkdir -p "$OUT/settings-corpus"
cp libs/kivo-core/fuzz/corpus/* "$OUT/settings-corpus/"
g++ "${CXXFLAGS[@]}" $(pkg-config --cflags tomlplusplus) -o "$OUT/kivo-settings-fuzz" \
  libs/kivo-core/fuzz/settings_fuzz.cpp libs/kivo-core/src/settings.cpp libs/kivo-core/src/settings_reader.cpp \
  libs/kivo-core/src/settings_file.cpp libs/kivo-core/src/json_writer.cpp libs/kivo-core/src/utf8.cpp libs/kivo-core/src/retention.cpp \
  libs/kivo-core/src/error.cpp "$FUZZER_RT" $(pkg-config --libs tomlplusplus) -lfmt -licuuc -lpthread
"$OUT/kivo-settings-fuzz" -max_total_time="$SECONDS_TO_RUN" -use_value_profile=1 -timeout=10 -rss_limit_mb=2048 \
  -max_len=65536 -artifact_prefix="$OUT/settings-" "$OUT/settings-corpus"
