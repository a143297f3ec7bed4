# cmake -DIN=FILE -DOUT=FILE -P windows_text.cmake
# A text for the Windows zip, readable with `type` in cmd and in Notepad:
# CR LF line ends. Only ASCII is taken (a UTF-8 hyphen would show as three
# characters of the console's code page): any other byte fails the build.
file(READ "${IN}" hex HEX)
# Each byte is two hexadecimal digits; a byte of 0x80 or more starts with 8-f.
if(hex MATCHES "^(..)*[89a-f]")
  message(FATAL_ERROR "${IN}: not ASCII, which the Windows zip's documents must be")
endif()
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
