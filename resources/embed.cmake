# Writes the bytes of IN as the C++ array NAME (with NAME_SIZE) into OUT.
#   cmake -DIN=file -DOUT=file.cpp -DNAME=ARRAY -DHEADER=header.h -P embed.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR bytes "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," body "${hex}")
# Sixteen bytes a line (CMake's regular expressions have no counted repeats).
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n" body "${body}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN} at build time; do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "const unsigned char ${NAME}[${bytes}] = {\n${body}\n};\n"
  "const std::size_t ${NAME}_SIZE = ${bytes};\n")
file(RENAME "${OUT}.tmp" "${OUT}")
