// SPDX-License-Identifier: MIT
// Names of the catalog messages that the code shows, each with its English text.
// Written by scripts/message_ids; change the names there and run it again.
#pragma once

#include "core/messages.h"

namespace velmarin::msg {

/// "Time ran out. Let's catch the next one"
inline constexpr MessageId slot_time_ran_out = 3;
/// "Couldn't keep this one"
inline constexpr MessageId slot_not_kept = 4;
/// "The selfie could not be captured. Only the screen clip was recorded"
inline constexpr MessageId selfie_missing = 5;
/// "Try your first clip 📸"
inline constexpr MessageId first_clip_prompt_title = 6;
/// "Just press the shutter on the VRChat camera"
inline constexpr MessageId first_clip_prompt_body = 7;
/// "NOW! 📸"
inline constexpr MessageId now_prompt_title = 8;
/// "NOW! Everyone at once. Open the camera and press the shutter to record 3 seconds"
inline constexpr MessageId now_prompt_body = 9;
/// "Press the shutter to record! 📸"
inline constexpr MessageId hourly_prompt_title = 10;
/// "Press the shutter on the VRChat camera to record 3 seconds"
inline constexpr MessageId hourly_prompt_body = 11;
/// "NOW! Everyone at once. {0}"
inline constexpr MessageId now_everyone_at_once = 14;
/// "{0} (within 10 minutes)"
inline constexpr MessageId within_ten_minutes = 15;
/// "Open the VRChat camera and press the shutter to record 3 seconds of the camera view"
inline constexpr MessageId open_camera_and_shoot = 16;
/// "Capture"
inline constexpr MessageId capture_button = 18;
/// "Ready to capture"
inline constexpr MessageId ready_to_capture = 19;
/// "NOW!"
inline constexpr MessageId now_line = 20;
/// "Shutter or {0}"
inline constexpr MessageId shutter_or_shortcut = 21;
/// "Press the shutter"
inline constexpr MessageId press_shutter_line = 22;
/// "hold the left stick"
inline constexpr MessageId vr_shortcut_hold_left_stick = 23;
/// "[Capture]"
inline constexpr MessageId vr_capture_button = 24;
/// "Or press {0}"
inline constexpr MessageId or_press = 25;
/// "● Recording... hold still"
inline constexpr MessageId recording_hold_still = 26;
/// "Please open the VRChat camera"
inline constexpr MessageId open_camera_title = 27;
/// "Then press the shutter or {0} to record 3 seconds"
inline constexpr MessageId then_press_shutter_or = 29;
/// "Please press the shutter on the VRChat camera"
inline constexpr MessageId press_shutter_title = 30;
/// "Recording starts as soon as you press it and lasts 3 seconds"
inline constexpr MessageId press_shutter_body = 31;
/// "Couldn't record the camera view. Please keep the VRChat camera open and press the shutter again"
inline constexpr MessageId lens_failed_retry = 32;
/// "VRChat's OSC seems to be off. Please turn it on in Action Menu → Options → OSC → Enabled (menu: press R, or hold B, Y or the menu button in VR)"
inline constexpr MessageId osc_seems_off = 33;
/// "Couldn't record the camera view. VRChat couldn't start OSC (another app that uses OSC may be using the same port). Please close that app and restart VRChat, then press the shutter again"
inline constexpr MessageId lens_failed_osc_start = 34;
/// "VRChat's OSC didn't respond. Please check it's on in Action Menu → Options → OSC → Enabled (menu: press R, or hold B, Y or the menu button in VR)"
inline constexpr MessageId osc_no_response = 35;
/// "Couldn't record the camera view. After pressing the shutter, please keep the VRChat camera open until the end sound plays (about 3 seconds). Press the shutter again to retake"
inline constexpr MessageId lens_failed_camera_closed = 36;
/// "The camera view didn't arrive (OSC is on). This can happen when VRChat runs as administrator or an app changes the OSC port. Please close and reopen the camera, then press the shutter again"
inline constexpr MessageId camera_view_not_arrived = 37;
/// "Couldn't open the camera view on the GPU. Please close and reopen the VRChat camera, then press the shutter again. If it keeps happening, please send us your logs"
inline constexpr MessageId gpu_view_failed = 38;
/// "Couldn't finish the recording (this PC's GPU video encoder stopped responding). From the next clip, Velmarin records with the CPU instead, so please press the shutter again"
inline constexpr MessageId encoder_stopped = 39;
/// "The VRChat camera didn't seem to be open. Please open the camera, then press the shutter"
inline constexpr MessageId camera_not_open = 40;
/// "Please start VRChat"
inline constexpr MessageId start_vrchat = 41;
/// "Already captured. Next from {0}"
inline constexpr MessageId already_captured_next_from = 42;
/// "Can't capture right now. A recording is in progress or a clip is waiting to be posted"
inline constexpr MessageId capture_busy = 43;
/// "The camera direction may have changed. Please check it"
inline constexpr MessageId camera_direction_changed = 44;
/// "A clip is waiting for your OK. Post or delete it, then you can shoot again"
inline constexpr MessageId clip_waiting_for_ok = 45;
/// "Please log in first, then press again"
inline constexpr MessageId log_in_first = 46;
/// "The server doesn't support this yet. Please wait a while and try again"
inline constexpr MessageId not_supported_yet = 47;
/// "You can update to v{0}. Please press \"Update now\" when convenient (only Velmarin restarts; VRChat keeps running)"
inline constexpr MessageId update_ready_body = 52;
/// "{0}. The selfie could not be captured"
inline constexpr MessageId with_selfie_missing = 54;
/// "Recording failed"
inline constexpr MessageId recording_failed_title = 55;
/// "Clip captured"
inline constexpr MessageId clip_captured_title = 56;
/// "Check it in {0} on your PC and post it"
inline constexpr MessageId check_on_pc = 57;
/// "Clip captured ✨"
inline constexpr MessageId clip_captured_sparkle = 58;
/// "Clip captured. Choose where to send it"
inline constexpr MessageId clip_captured_choose_target = 59;
/// "Your NOW! clip is captured. Choose where to send it"
inline constexpr MessageId now_clip_choose_target = 60;
/// "Clip captured. You can see it in your log"
inline constexpr MessageId clip_captured_see_log = 61;
/// "Saved to your log ✨"
inline constexpr MessageId saved_to_log = 62;
/// "Thanks for signing up. The clip you captured today is in your log (not sent to anyone yet)"
inline constexpr MessageId signed_up_one_clip_in_log = 63;
/// "Thanks for signing up. The {0} clips you captured today are in your log (not sent to anyone yet)"
inline constexpr MessageId signed_up_clips_in_log = 64;
/// "Later"
inline constexpr MessageId later_button = 65;
/// "Post"
inline constexpr MessageId post_button = 66;
/// "Retake"
inline constexpr MessageId retake_button = 67;
/// "Retaking"
inline constexpr MessageId retaking = 68;
/// "There's no clip to retake"
inline constexpr MessageId nothing_to_retake = 69;
/// "It's already sent, so it can't be retaken"
inline constexpr MessageId already_sent_no_retake = 70;
/// "Couldn't retake (network)"
inline constexpr MessageId retake_network_failed = 71;
/// "Post this clip?"
inline constexpr MessageId post_this_clip_question = 72;
/// "Sent"
inline constexpr MessageId sent = 73;
/// "Captured"
inline constexpr MessageId captured = 74;
/// "Captured {0}"
inline constexpr MessageId captured_at_clock = 75;
/// "Couldn't capture"
inline constexpr MessageId couldnt_capture = 76;
/// "Opened the camera. Recording after 3, 2, 1"
inline constexpr MessageId countdown_opened = 77;
/// "Open the camera and it records 3 s right away"
inline constexpr MessageId camera_wait_title = 78;
/// "No need to press the shutter (waits up to 2 min)"
inline constexpr MessageId camera_wait_body = 79;
/// "Open the camera to record"
inline constexpr MessageId open_camera_to_record = 80;
/// "Camera opened. Recording after 3, 2, 1"
inline constexpr MessageId countdown_camera_opened = 81;
/// "The camera wasn't opened, so it stopped waiting to record"
inline constexpr MessageId camera_wait_ran_out = 82;
/// "Stopped waiting to record"
inline constexpr MessageId camera_wait_cancelled = 83;
/// "Until {0}"
inline constexpr MessageId until_clock = 84;
/// "Deadline {0}"
inline constexpr MessageId deadline_at = 85;
/// "Next slot from {0}"
inline constexpr MessageId next_slot_from = 86;
/// "You can capture now ({0} min left)"
inline constexpr MessageId can_capture_minutes_left = 87;
/// "You can capture now"
inline constexpr MessageId can_capture_now = 88;
/// "Sound"
inline constexpr MessageId sound_setting = 89;
/// "Auto-send"
inline constexpr MessageId auto_send_setting = 90;
/// "Vibration"
inline constexpr MessageId vibration_setting = 91;
/// "On"
inline constexpr MessageId setting_on = 92;
/// "Off"
inline constexpr MessageId setting_off = 93;
/// "{0}m"
inline constexpr MessageId minutes_short = 96;
/// "{0}:{1}"
inline constexpr MessageId hours_minutes = 97;
/// "Open the camera and press the shutter ({0} min left)"
inline constexpr MessageId shutter_minutes_left = 98;
/// "Open the camera, press the shutter · {0} left"
inline constexpr MessageId shutter_clock_left = 99;
/// "Open the camera"
inline constexpr MessageId open_the_camera = 101;
/// "Send to {0}"
inline constexpr MessageId send_to_group = 103;
/// "Send to the same {0} places"
inline constexpr MessageId send_to_same_places = 104;
/// "OSC is off"
inline constexpr MessageId osc_is_off = 107;
/// "OSC didn't respond"
inline constexpr MessageId osc_no_reply_short = 108;
/// "OSC couldn't start"
inline constexpr MessageId osc_start_failed_short = 109;
/// "The camera closed too soon"
inline constexpr MessageId camera_closed_too_soon = 110;
/// "The camera wasn't open"
inline constexpr MessageId camera_was_not_open = 111;
/// "No camera video"
inline constexpr MessageId no_camera_video = 112;
/// "GPU mismatch"
inline constexpr MessageId gpu_mismatch = 113;
/// "Couldn't finish it"
inline constexpr MessageId could_not_finish = 114;
/// "Recording failed"
inline constexpr MessageId recording_failed_short = 115;
/// "Couldn't send (network)"
inline constexpr MessageId send_failed_network = 116;
/// "Past the deadline"
inline constexpr MessageId past_the_deadline = 117;
/// "Action Menu → Options → OSC → Enabled"
inline constexpr MessageId osc_enable_path = 118;
/// "OSC seems to be off: Action Menu → Options → OSC → Enabled"
inline constexpr MessageId osc_off_steps = 120;
/// "VRChat couldn't start OSC. Another app that uses OSC may be using the same port. Please close that app and restart VRChat"
inline constexpr MessageId osc_start_failed_body = 121;
/// "v{0} is ready. It installs when you quit VRChat"
inline constexpr MessageId update_installs_on_quit = 124;
/// "Tap for menu"
inline constexpr MessageId tap_for_menu = 125;
/// "v{0} ready"
inline constexpr MessageId update_ready_short = 126;
/// "Look at your left wrist to open it"
inline constexpr MessageId look_at_left_wrist = 127;
/// "Look at your right wrist to open it"
inline constexpr MessageId look_at_right_wrist = 128;
/// "Turn your left palm toward your face to open it"
inline constexpr MessageId palm_left_to_face = 129;
/// "Turn your right palm toward your face to open it"
inline constexpr MessageId palm_right_to_face = 130;
/// "Look at your left forearm to open it"
inline constexpr MessageId look_at_left_forearm = 131;
/// "Look at your right forearm to open it"
inline constexpr MessageId look_at_right_forearm = 132;
/// "Check your wrist"
inline constexpr MessageId look_at_wrist = 133;
/// "Check your palm"
inline constexpr MessageId look_at_palm = 134;
/// "Check your forearm"
inline constexpr MessageId look_at_arm = 135;
/// "Hide menu"
inline constexpr MessageId hide_menu = 136;
/// "Palm menu hidden\nBring it back: hold the right stick away from you → Settings → Palm menu"
inline constexpr MessageId palm_hidden_right_stick = 140;
/// "Hide / show: {0}"
inline constexpr MessageId hide_show_binding = 141;
/// "Next alert around {0}"
inline constexpr MessageId next_alert_around = 143;
/// "Palm menu: on"
inline constexpr MessageId palm_menu_on = 148;
/// "Palm menu hidden (press again to bring it back)"
inline constexpr MessageId palm_hidden_press_again = 149;
/// "Palm menu hidden\nBring it back: show the panel → Settings → Palm menu"
inline constexpr MessageId palm_hidden_show_panel = 150;
/// "Palm menu hidden\nBring it back on your PC: Settings → VR → Palm menu"
inline constexpr MessageId palm_hidden_on_pc = 151;
/// "Palm menu hidden\nBring it back: {0} (or Settings → Palm menu)"
inline constexpr MessageId palm_hidden_binding = 152;
/// "The palm menu is hidden. Bring it back: {0}"
inline constexpr MessageId palm_hidden_bring_back = 153;
/// "The palm menu is hidden. {0} to show or hide it"
inline constexpr MessageId palm_hidden_toggle = 154;
/// "Palm menu: {0} to show or hide it"
inline constexpr MessageId palm_menu_binding_toggles = 155;
/// "{2} the {0} {1}"
inline constexpr MessageId button_press_label = 159;
/// "left"
inline constexpr MessageId hand_left = 160;
/// "right"
inline constexpr MessageId hand_right = 161;
/// "stick"
inline constexpr MessageId button_stick = 162;
/// "A/X button"
inline constexpr MessageId button_a = 163;
/// "B/Y button"
inline constexpr MessageId button_b = 164;
/// "grip"
inline constexpr MessageId button_grip = 165;
/// "double-press"
inline constexpr MessageId press_double = 166;
/// "long-press"
inline constexpr MessageId press_long = 167;
/// "press"
inline constexpr MessageId press_single = 168;
/// "the button set in SteamVR"
inline constexpr MessageId steamvr_button = 169;
/// "hold the {0} stick {1}"
inline constexpr MessageId tilt_label = 170;
/// "away from you"
inline constexpr MessageId tilt_up = 171;
/// "toward you"
inline constexpr MessageId tilt_down = 172;
/// "to the left"
inline constexpr MessageId tilt_left = 173;
/// "to the right"
inline constexpr MessageId tilt_right = 174;
/// "Cancelled"
inline constexpr MessageId cancelled = 176;
/// "Couldn't send"
inline constexpr MessageId send_failed = 177;
/// "{0} min left"
inline constexpr MessageId minutes_left = 180;
/// "{0} left"
inline constexpr MessageId time_left = 181;
/// "Menu hand"
inline constexpr MessageId menu_hand_setting = 187;
/// "Left"
inline constexpr MessageId left_hand_value = 188;
/// "Right"
inline constexpr MessageId right_hand_value = 189;
/// "Reset Velmarin's controller bindings to default in SteamVR"
inline constexpr MessageId reset_bindings_hint = 191;
/// "Recording a 3-sec vlog with Velmarin"
inline constexpr MessageId chatbox_recording = 192;
/// "Just recorded a 3-sec vlog with Velmarin"
inline constexpr MessageId chatbox_recorded = 193;
/// "Velmarin passphrase: {0}\n{1}"
inline constexpr MessageId chatbox_passphrase = 194;
/// "You're invited to a group"
inline constexpr MessageId group_invited_title = 195;
/// "{0} invited you to “{1}”"
inline constexpr MessageId group_invited_body = 196;
/// "Join"
inline constexpr MessageId group_join_button = 197;
/// "You joined “{0}”"
inline constexpr MessageId group_joined_body = 198;
/// "Reset popup position"
inline constexpr MessageId reset_popup_position = 199;
/// "Open Velmarin window"
inline constexpr MessageId open_velmarin_window = 200;
/// "Close Velmarin window"
inline constexpr MessageId close_velmarin_window = 201;
/// "Close window"
inline constexpr MessageId close_window_button = 202;
/// "Close"
inline constexpr MessageId close_button = 203;
/// "Or hold grip to move"
inline constexpr MessageId grip_moves_too = 204;
/// "Move"
inline constexpr MessageId move_button = 205;
/// "Place"
inline constexpr MessageId place_button = 206;
/// "Pull the trigger to place"
inline constexpr MessageId trigger_places = 207;
/// "Show panel"
inline constexpr MessageId show_panel = 208;
/// "Hide panel"
inline constexpr MessageId hide_panel = 209;
/// "Shows on close"
inline constexpr MessageId shows_on_close = 210;
/// "Appears in front of you when you close the dashboard"
inline constexpr MessageId appears_when_dashboard_closes = 211;
/// "Fixed"
inline constexpr MessageId follow_fixed = 214;
/// "Head"
inline constexpr MessageId follow_head = 215;
/// "Right hand"
inline constexpr MessageId follow_right_hand = 216;
/// "Left hand"
inline constexpr MessageId follow_left_hand = 217;
/// "Follow: {0} · width {1} cm"
inline constexpr MessageId panel_follow_and_width = 221;
/// "Clips: {0}"
inline constexpr MessageId log_clip_count = 223;
/// "Today {0}"
inline constexpr MessageId today_day = 224;
/// "Unsent {0}"
inline constexpr MessageId unsent_count_button = 225;
/// "New {0}"
inline constexpr MessageId new_count_button = 226;
/// "Other settings are in Velmarin on your PC"
inline constexpr MessageId other_settings_on_pc = 233;
/// "● Recording"
inline constexpr MessageId recording_mark = 234;
/// "Clip"
inline constexpr MessageId clip_placeholder = 235;
/// "{0} min"
inline constexpr MessageId interval_minutes = 239;
/// "{1}/{0}"
inline constexpr MessageId month_label = 246;
/// "Days you filmed: {0}"
inline constexpr MessageId days_filmed = 248;
/// "{0} on Velmarin"
inline constexpr MessageId month_on_velmarin = 251;
/// "No clips from this month yet"
inline constexpr MessageId no_clips_this_month = 252;
/// "Members ({0})"
inline constexpr MessageId group_members_heading = 254;
/// "Block {0}?"
inline constexpr MessageId block_question = 258;
/// "Leave \"{0}\"?"
inline constexpr MessageId leave_question = 264;
/// "Privacy violation"
inline constexpr MessageId report_reason_privacy = 273;
/// "Rights violation"
inline constexpr MessageId report_reason_rights = 274;
/// "Sexual content"
inline constexpr MessageId report_reason_sexual = 275;
/// "Involves a minor"
inline constexpr MessageId report_reason_minor = 276;
/// "Harassment or abusive content"
inline constexpr MessageId report_reason_harassment = 277;
/// "Other"
inline constexpr MessageId report_reason_other = 278;
/// "Where to send it?"
inline constexpr MessageId send_where_title = 281;
/// "Just me"
inline constexpr MessageId just_me = 282;
/// "Keep it in your own log only"
inline constexpr MessageId just_me_detail = 283;
/// "{0} members"
inline constexpr MessageId member_count = 284;
/// "1 member"
inline constexpr MessageId one_member = 285;
/// "Send"
inline constexpr MessageId send_button = 286;
/// "Later"
inline constexpr MessageId phone_later_button = 287;
/// "Sending…"
inline constexpr MessageId sending_text = 288;
/// "Sent"
inline constexpr MessageId sent_text = 289;
/// "Couldn't send. Please try again"
inline constexpr MessageId send_failed_retry = 290;
/// "Choose where to send"
inline constexpr MessageId choose_targets = 291;
/// "Loading…"
inline constexpr MessageId loading_text = 292;
/// "Couldn't load"
inline constexpr MessageId could_not_load = 293;
/// "Today's log"
inline constexpr MessageId todays_log_title = 294;
/// "No groups yet. Create one in Velmarin on your PC"
inline constexpr MessageId no_groups_yet = 295;
/// "{0} unsent"
inline constexpr MessageId unsent_count = 296;
/// "Back"
inline constexpr MessageId back_word = 297;
/// "This is your clip"
inline constexpr MessageId own_clip_note = 298;
/// "No clip"
inline constexpr MessageId no_clip_text = 299;
/// "Back to hand"
inline constexpr MessageId back_to_hand = 300;
/// "{0} / {1}"
inline constexpr MessageId position_of_count = 301;
/// "You've used your 3 trial clips"
inline constexpr MessageId trial_clips_used_title = 302;
/// "Clips are kept only on this PC until you sign up. Sign up with Discord and today's clips will be posted"
inline constexpr MessageId trial_clips_used_body = 303;
/// "Saved only on this PC. Sign up with Discord and today's clips will be posted"
inline constexpr MessageId saved_on_this_pc_only = 304;
/// "Your trial was used up, so the previous day's clip could not be saved. Saving resumes with today's clips"
inline constexpr MessageId trial_used_previous_day_lost = 305;
/// "The day changed, so clips from the previous day taken before sign-up were discarded"
inline constexpr MessageId previous_day_clips_discarded = 306;
/// "Cancel"
inline constexpr MessageId cancel_button = 307;
/// "Logged out"
inline constexpr MessageId logged_out = 309;
/// "Invalid clip type"
inline constexpr MessageId invalid_clip_type = 310;
/// "There is no clip to view"
inline constexpr MessageId no_clip_to_view = 311;
/// "Could not read the clip: {0}"
inline constexpr MessageId could_not_read_clip = 312;
/// "Today's information hasn't been loaded yet"
inline constexpr MessageId today_not_loaded = 313;
/// "Today's NOW! hasn't started yet"
inline constexpr MessageId now_not_started = 314;
/// "Today's NOW! has already been posted"
inline constexpr MessageId now_already_posted = 315;
/// "This slot was already posted"
inline constexpr MessageId slot_already_posted = 316;
/// "The deadline passed, so it could not be posted. Please wait for the next notification"
inline constexpr MessageId deadline_passed = 317;
/// "That slot hasn't been announced yet. Please wait a moment and post again"
inline constexpr MessageId slot_not_announced = 318;
/// "The clip is too large ({0} MB)"
inline constexpr MessageId clip_too_large_mb = 319;
/// "{0}. Please wait a moment and try again"
inline constexpr MessageId wait_and_try_again = 320;
/// "Recording failed. The VRChat window was not found. Please start VRChat and press the shutter again"
inline constexpr MessageId recording_failed_no_window = 321;
/// "Recording failed. The VRChat window is minimized. Please keep it unminimized and press the shutter again"
inline constexpr MessageId recording_failed_minimized = 322;
/// "Recording did not finish. Please press the shutter again. If this keeps happening, quit Velmarin and start it again"
inline constexpr MessageId recording_did_not_finish = 323;
/// "Recording failed. Please keep the VRChat window unminimized and press the shutter again"
inline constexpr MessageId recording_failed_keep_window = 324;
/// "Log in and this clip stays in your log"
inline constexpr MessageId log_in_to_keep_clip = 325;
/// "Your first clip is now in your log"
inline constexpr MessageId first_clip_now_in_log = 326;
/// "The clip from before you logged in couldn't be kept ({0})"
inline constexpr MessageId kept_clip_not_kept = 327;
/// "there is already a clip for that time"
inline constexpr MessageId reason_already_a_clip = 328;
/// "more than 24 hours have passed since it was taken"
inline constexpr MessageId reason_older_than_a_day = 329;
/// "it was not accepted"
inline constexpr MessageId reason_not_accepted = 330;
/// "The clip taken before you logged in was deleted after 24 hours"
inline constexpr MessageId kept_clip_expired = 331;
/// "You were logged out. Please log in again."
inline constexpr MessageId session_logged_out = 338;
/// "Too many attempts in a short time. Please wait a while and try again."
inline constexpr MessageId too_many_attempts = 339;
/// "Something went wrong on the server ({0})"
inline constexpr MessageId server_failed = 340;
/// "The group is full (up to 20 people)"
inline constexpr MessageId group_full = 341;
/// "Not found. It may have expired or been cancelled"
inline constexpr MessageId not_found = 342;
/// "You just changed the capture interval, so this slot can't be used. Please wait for the next notification"
inline constexpr MessageId slot_interval_changed = 343;
/// "The clip was recorded outside the slot. Please wait for the next notification"
inline constexpr MessageId recorded_outside_slot = 344;
/// "The clip was too large to send. Please capture it again"
inline constexpr MessageId clip_too_large = 345;
/// "This clip couldn't be accepted. Please capture it again"
inline constexpr MessageId clip_refused = 346;
/// "Couldn't save the clip on this PC. Please capture it again"
inline constexpr MessageId keep_failed = 347;
/// "Couldn't read the server's response"
inline constexpr MessageId unreadable_answer = 348;
/// "No response from the server (no connection, or it timed out)"
inline constexpr MessageId no_answer = 349;
/// "The server URL is not valid"
inline constexpr MessageId server_url_invalid = 350;
/// "Please use a server URL that starts with http:// or https://"
inline constexpr MessageId server_url_needs_http = 351;
/// "Can't reach the server"
inline constexpr MessageId server_unreachable = 352;
/// "The server is not responding ({0})"
inline constexpr MessageId server_not_responding = 353;
/// "Checking OSC…"
inline constexpr MessageId guide_checking_osc = 354;
/// "If it's on, we'll move on right away"
inline constexpr MessageId guide_moves_on_when_on = 355;
/// "First, turn on OSC!"
inline constexpr MessageId guide_turn_on_osc = 356;
/// "Velmarin uses it to capture. Takes 30 seconds"
inline constexpr MessageId guide_osc_why = 357;
/// "R key"
inline constexpr MessageId guide_r_key = 359;
/// "Action Menu (hold B/Y)"
inline constexpr MessageId guide_action_menu_hold = 360;
/// "OSC is on!"
inline constexpr MessageId guide_osc_is_on = 361;
/// "Now open the VRChat camera"
inline constexpr MessageId guide_open_vrchat_camera = 362;
/// "Open it from the camera button in the menu"
inline constexpr MessageId guide_camera_button_hint = 363;
/// "Press the shutter to capture 3 seconds"
inline constexpr MessageId guide_press_shutter = 364;
/// "Just opening the camera doesn't record"
inline constexpr MessageId guide_opening_does_not_record = 365;
/// "Recording… hold for 3 seconds"
inline constexpr MessageId guide_recording_hold = 366;
/// "Got it! Pick where to send it (just you is OK too)"
inline constexpr MessageId guide_pick_where_to_send = 367;
/// "Done! Now you can keep 3 seconds every day"
inline constexpr MessageId guide_done = 368;
/// "Show me how"
inline constexpr MessageId show_me_how = 369;
/// "Your login key is not sent over an unencrypted connection (please set an https server)"
inline constexpr MessageId token_needs_https = 372;

}
