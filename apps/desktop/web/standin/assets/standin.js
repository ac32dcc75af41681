// The stand-in page of a build without the front end: asks the backend for app_info and shows it.
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kivo;
const label = document.body.dataset.window;
window.addEventListener("kivo-ipc", (e) => {
  const m = e.detail;
  if (m && m.id === 1 && m.ok) {
    document.getElementById("version").textContent = "Version " + m.value.version;
    console.info(`kivo-page ${label} app_info version ${m.value.version}`);
  }
});
if (handler) handler.postMessage(JSON.stringify({ id: 1, cmd: "app_info", args: {} }));
