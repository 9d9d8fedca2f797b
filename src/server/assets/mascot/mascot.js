// Tarvokeeper, the dashboard's mascot. Placeholder until the widget is written: it defines the
// global object the pages call, so they work, and draws nothing.
(function () {
  "use strict";
  if (window.Tarvokeeper) return;
  var waiting = {};
  window.Tarvokeeper = {
    ready: function (id, callback) {
      (waiting[id] = waiting[id] || []).push(callback);
    },
    status: function (id, status) {},
    progress: function (id, percent, readyBatches) {},
  };
})();
