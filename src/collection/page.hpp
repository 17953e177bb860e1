// The page number typed as an answer, read the same way by the program and by citations-outil.
#pragma once

#include <cstdint>
#include <string_view>

// The page an answer gives; every answer gives one, 0 when it is no number.
// The answer ends at its first NUL.
std::uint16_t ConversionPage(std::string_view Reponse) noexcept;
