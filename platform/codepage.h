// Code pages: Windows 1252 (the engine's ANSI texts) and 850 (OEM texts of
// version-1 tables and DOS text output), converted between each other and to and
// from UTF-8 only where text leaves for a terminal, the file system or the GUI.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zem::platform {

// CP1252 <-> UTF-8. Bytes without a character in CP1252 (0x81, 0x8D, 0x8F,
// 0x90, 0x9D) map to the C1 control of the same number; characters that
// CP1252 cannot hold become `replacement`.
std::string Cp1252ToUtf8(std::string_view text);
std::string Utf8ToCp1252(std::string_view text, char replacement = '?');
// The same, adding to *replaced the number of replacements made (characters
// CP1252 cannot hold and bytes that are no UTF-8).
std::string Utf8ToCp1252(std::string_view text, char replacement, int32_t* replaced);

// CP850 <-> UTF-8.
std::string Cp850ToUtf8(std::string_view text);
std::string Utf8ToCp850(std::string_view text, char replacement = '?');

// Decodes the UTF-8 sequence at text[i] (i < text.size()) and advances i
// past it. Ill-formed input (overlong forms, surrogates, stray continuation
// bytes, cut sequences) answers kNoCharacter and consumes one byte.
inline constexpr uint32_t kNoCharacter = 0xFFFFFFFF;
uint32_t DecodeUtf8(std::string_view text, size_t& i);

// OEM (CP850) <-> ANSI (CP1252), one character; characters the target cannot
// hold map as the Windows conversion does (best fit, else '?').
uint8_t OemToAnsiChar(uint8_t c);
uint8_t AnsiToOemChar(uint8_t c);
void OemToAnsiBuffer(char* text, size_t n);
void AnsiToOemBuffer(char* text, size_t n);

}  // namespace zem::platform
