#pragma once

namespace tovalnex {
class CommandTable;

// api_post_secure, ai_fetch_post: on workers, as they wait on the network;
// get_cloud_server, set_cloud_server: the cloud address and sign-in chosen in the app.
void register_net_commands(CommandTable& table);
}  // namespace tovalnex
