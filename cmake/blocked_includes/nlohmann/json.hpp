// SPDX-License-Identifier: MIT
// Found before the system's copy when src is compiled: the program writes JSON with
// JsonWriter (core/json_writer.h) and reads it with the strict reader (core/json_strict.h).
// Only tests use this library, to compare against it.
#error "src uses core/json_writer.h and core/json_strict.h, not nlohmann/json"
