#include "app/page.hpp"

std::uint16_t ConversionPage(std::string_view) noexcept {
  return 0;
}
