// SPDX-License-Identifier: MIT
// The download of one clip video or poster from the service for the VR pictures: only
// paths of the form "/media/{id}/main" or "/media/{id}/sub" are asked for, a file over
// 32 MiB is refused (before its body when its length is announced, else as soon as the
// body passes the cap), and the whole request has the client's long time limit (120 s).
#pragma once

#include "app/engine/engine.h"
#include "app/vr/feed/video_shared.h"
#include "base/result.h"
#include "core/api/client.h"

#include <string>

namespace velmarin::vr {

/// GET base + `path` with the bearer token (`fetch_media`). Fails with "invalid media
/// path" (nothing sent) for a path of another form, with the signed-out error without a
/// token, with the error of `check_response` for a refusal, with "media too large" for a
/// file over 32 MiB, and with the transport failure (a time-out after the client's long
/// limit) otherwise.
Result<std::string> fetch_panel_media(ApiClient const& client, std::string const& path);

/// The decoders' fetch bound to `engine`: each call makes the service client from the
/// current server URL and token (`api_client`) and runs `fetch_panel_media`, blocking the
/// calling thread. Must not be called on a job of the engine's pool.
MediaFetch media_fetch_closure(Engine& engine);

}
