// The offline page: every step is a command of the program.
(function () {
  "use strict";
  var invoke = window.__VELMARIN__ && window.__VELMARIN__.invoke;
  if (!invoke) return;
  var error = document.getElementById("error");
  var retryButton = document.getElementById("retry");
  var server = document.getElementById("server");

  invoke("get_status").then(function (status) {
    if (status && status.settings && typeof status.settings.server_url === "string") server.value = status.settings.server_url;
  }, function () {});
  invoke("app_version").then(function (version) {
    document.getElementById("version").textContent = String(version);
  }, function () {});

  function retry() {
    if (retryButton.disabled) return;
    retryButton.disabled = true;
    error.textContent = "接続を確認しています…";
    invoke("retry_remote").then(function () {}, function (text) {
      error.textContent = String(text);
      retryButton.disabled = false;
    });
  }
  function save() {
    invoke("set_server_url", { url: server.value }).then(retry, function (text) {
      error.textContent = String(text);
    });
  }
  retryButton.addEventListener("click", retry);
  document.getElementById("save").addEventListener("click", save);
  setInterval(retry, 15000);
})();
