// The API gateway: aws_fetch carries a page's call to the platform's back
// end and streams the answer back on a channel as "head", "chunk" and "end"
// messages ("error" instead of "end" when the answer breaks off after its
// head); aws_cancel stops a stream of the calling page, and a page that goes
// away stops all of its streams.
//
// Every refusal and network failure is answered like a server answer (a head,
// one JSON chunk, an end); only a bad method or a bad body makes the command
// itself fail.
#pragma once
#include <string>
#include <string_view>

#include "ipc/dispatcher.h"
#include "lib/app_state.h"
#include "lib/settings.h"
#include "lib/slot.h"
#include "net/http_client.h"
#include "util/json.h"

namespace vantel::commands {

struct GatewayRefusal {
  int status;
  std::string_view error;
  std::string_view message;
};

inline constexpr GatewayRefusal kBadAddress{400, "zly_adres", "Niepoprawny adres zapytania."};
inline constexpr GatewayRefusal kBlockedAddress{403, "adres_zablokowany",
                                                "Aplikacja łączy się tylko z serwerami vantel."};
inline constexpr GatewayRefusal kNoInternet{503, "brak_internetu", "Brak dostępu do internetu."};
inline constexpr GatewayRefusal kLogInFirst{401, "zaloguj_sie", "Zaloguj się, żeby połączyć się z vantel."};
inline constexpr GatewayRefusal kConnectionError{502, "blad_polaczenia", "Nie udało się połączyć z serwerem vantel."};

inline constexpr std::string_view kBadMethod = "zła metoda";
inline constexpr std::string_view kBadBody = "zła treść zapytania";
// The message of the "error" event that ends a stream whose answer broke
// off after its head; the page's body read fails with it.
inline constexpr std::string_view kBodyCut = "Połączenie z serwerem vantel zostało przerwane.";

// The head and the chunk (as JSON text) of a refusal; an "end" follows.
Json refusal_head(const GatewayRefusal& r);
std::string refusal_chunk(const GatewayRefusal& r);

// What the gateway reaches: the command table (and through it the host and
// the worker pool), the host lists and site origin, the shared state (online
// flag, login, connection log) and the HTTPS client. The registry of running
// streams is the gateway's own.
struct GatewayServices {
  ipc::Dispatcher& dispatcher;
  const AppSettings& settings;
  Slot<AppState> state;
  Slot<net::HttpClient> client;
};

void register_gateway_commands(const GatewayServices& services);

}  // namespace vantel::commands
