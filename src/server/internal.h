#pragma once
// Small helpers shared by the handler files.

namespace tarvo::server {

// The mascot is shown unless the settings can be read and hide it.
bool mascotEnabled();

}  // namespace tarvo::server
