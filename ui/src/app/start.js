// Starts the wizard. index.html's last script loads app.js, so all of the
// page's markup is there when this runs: the wizard starts at once instead of
// at the window's load event, which also waits for the fonts and the logo.
angular.bootstrap(document.documentElement, ['app']);
