// The wizard's module. ngAnimate is loaded for Angular Material, which needs
// it; ngMaterial pulls it in on its own.
angular.module('app', ['ngMaterial', 'ngAria'])
    // Production settings: no scope data or classes for debugging tools on the
    // elements, and directives looked for only in elements and attributes (the
    // templates use no other kind). index.html's ng-csp="no-unsafe-eval" makes
    // AngularJS interpret expressions instead of compiling each into a
    // function, which costs more at start-up than it saves on the wizard's few
    // expressions later.
    .config(['$compileProvider', function ($compileProvider) {
        $compileProvider.debugInfoEnabled(false);
        $compileProvider.commentDirectivesEnabled(false);
        $compileProvider.cssClassDirectivesEnabled(false);
    }])
    // The program runs an action only for a request that carries this header,
    // which a form or an image of another site cannot send. AngularJS, unlike
    // jQuery (the legacy page), does not send it on its own.
    .config(['$httpProvider', function ($httpProvider) {
        $httpProvider.defaults.headers.common['X-Requested-With'] = 'XMLHttpRequest';
    }]);

// Angular Material's style sheets travel inside app.js (so the program serves
// one script and nothing else for the wizard). The components' rules go at
// the end of the head, so that they come after style.css in the cascade; the
// theme's colours, which the build made as Material would at start-up, go at
// its start, where Material puts them.
(function () {
    var head = document.getElementsByTagName('head')[0];

    function styleSheet(text, source) {
        var style = document.createElement('style');
        style.type = 'text/css';
        style.setAttribute('data-source', source);
        style.appendChild(document.createTextNode(text));
        return style;
    }

    head.insertBefore(styleSheet(materialThemeStylesheet, 'angular-material-theme'), head.firstChild);
    head.appendChild(styleSheet(materialStylesheet, 'angular-material'));
})();
