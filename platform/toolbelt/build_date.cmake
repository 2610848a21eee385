# Writes build_date.h with the day of this build (UTC, or SOURCE_DATE_EPOCH's), replacing the file only
# when the day changed, so that a build on the same day recompiles nothing.
#   cmake -DOUT=<header> -P build_date.cmake
string(TIMESTAMP day "%Y-%m-%d" UTC)
file(WRITE "${OUT}.new" "#define QARV_BUILD_DATE \"${day}\"\n")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
