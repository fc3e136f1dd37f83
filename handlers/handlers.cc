#include "handlers/handlers.h"

#include <array>
#include <string_view>

namespace handlers {

void HandlePing(server::ResponseWriter& writer, const server::Request&) {
  const std::array<char, 4> pong = {'p', 'o', 'n', 'g'};
  (void)writer.Write(std::string_view(pong.data(), pong.size()));
}

}  // namespace handlers
