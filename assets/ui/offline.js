// The offline page: it explains that the server cannot be reached, retries through the
// program every 15 seconds and on request, and lets the player change the server. It never
// talks to the network itself: every step is a command of the program. In the VR panel it
// has no commands: it only says why, in the language its address names, while the program
// itself waits for the server.
(function () {
  "use strict";
  var texts = {
    ja: {
      app: "ヴェルマ",
      title: "サーバーにつながりません",
      body: "画面はサーバーから読み込みます。通知と投稿は、この画面が開けなくても裏で動き続けます。",
      retry: "再試行",
      server: "接続先（変えると接続が解除されます）",
      save: "保存",
      checking: "接続を確認しています…"
    },
    en: {
      app: "Velmarin",
      title: "Can't reach the server",
      body: "The screen is loaded from the server. Notifications and posting keep working in the background even if this screen cannot open.",
      retry: "Retry",
      server: "Server (changing it will disconnect you)",
      save: "Save",
      checking: "Checking the connection…"
    },
    ko: {
      app: "Velmarin",
      title: "서버에 연결할 수 없어요",
      body: "화면은 서버에서 불러와요. 이 화면이 열리지 않아도 알림과 게시는 백그라운드에서 계속 동작해요.",
      retry: "다시 시도",
      server: "접속할 서버 (바꾸면 연결이 해제돼요)",
      save: "저장",
      checking: "연결을 확인하는 중…"
    },
    "zh-Hant": {
      app: "Velmarin",
      title: "無法連線到伺服器",
      body: "畫面是從伺服器載入的。即使這個畫面打不開，通知和發布仍會在背景繼續運作。",
      retry: "重試",
      server: "連線目標（變更後會解除連線）",
      save: "儲存",
      checking: "正在確認連線…"
    }
  };
  var api = window.__VELMARIN__;
  if (!api || typeof api.invoke !== "function") return;
  var invoke = api.invoke;
  var current = texts.en;
  var error = document.getElementById("error");
  var retryButton = document.getElementById("retry");
  var server = document.getElementById("server");

  function setLanguage(word) {
    var known = Object.prototype.hasOwnProperty.call(texts, word);
    current = known ? texts[word] : texts.en;
    document.documentElement.lang = known ? word : "en";
    document.title = current.app;
    document.getElementById("brand").setAttribute("aria-label", current.app);
    var marked = document.querySelectorAll("[data-i18n]");
    for (var i = 0; i < marked.length; i++) {
      var text = current[marked[i].getAttribute("data-i18n")];
      if (text) marked[i].textContent = text;
    }
  }

  function retry() {
    // A disabled button means a retry is running, or an earlier one succeeded.
    if (retryButton.disabled) return;
    retryButton.disabled = true;
    error.textContent = current.checking;
    invoke("retry_remote").then(function () {}, function (failure) {
      error.textContent = String(failure);
      retryButton.disabled = false;
    });
  }

  function save() {
    invoke("set_server_url", { url: server.value }).then(retry, function (failure) {
      error.textContent = String(failure);
    });
  }

  if (window.__VELMARIN_VR === 1) {
    var asked = /[?&]lang=([^&#]*)/.exec(location.search);
    setLanguage(asked ? decodeURIComponent(asked[1]) : "en");
    var controls = [retryButton, document.querySelector('[data-i18n="server"]'), server.parentNode, document.getElementById("version").parentNode];
    for (var i = 0; i < controls.length; i++) controls[i].style.display = "none";
    return;
  }

  invoke("get_status").then(function (status) {
    if (!status) return;
    if (status.settings && typeof status.settings.server_url === "string") server.value = status.settings.server_url;
    setLanguage(status.lang);
  }, function () {});
  invoke("app_version").then(function (version) {
    document.getElementById("version").textContent = String(version);
  }, function () {});
  retryButton.addEventListener("click", retry);
  document.getElementById("save").addEventListener("click", save);
  setInterval(retry, 15000);
})();
