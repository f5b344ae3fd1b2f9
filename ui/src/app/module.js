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

// The language menu (an md-select) as a screen reader should meet it: a
// combobox, closed or open, whose options are in a listbox it controls.
// Material makes the select itself the listbox, which has no options while
// they are detached in its closed menu, and leaves the body owning the menu
// once it has been opened, after the menu has gone (and while a dialog hides
// the rest of the page).
angular.module('app').directive('languageMenu', ['$timeout', function ($timeout) {
    return {
        restrict: 'A',
        link: function (scope, element) {
            // Material sets its attributes in its own link, after this one.
            $timeout(function () {
                var select = element[0];
                var list = select.querySelector('md-content');
                list.setAttribute('role', 'listbox');
                list.setAttribute('id', select.getAttribute('id') + '_list');
                list.setAttribute('aria-label', select.getAttribute('aria-label'));
                select.setAttribute('role', 'combobox');
                select.setAttribute('aria-haspopup', 'listbox');
                select.setAttribute('aria-controls', list.getAttribute('id'));
                select.removeAttribute('aria-owns');
                select.removeAttribute('aria-multiselectable');
            }, 0, false);
            // Material points the select (or the body) at the menu it opens;
            // the list is reached through aria-controls instead.
            scope.languageMenuClosed = function () {
                element[0].removeAttribute('aria-owns');
                document.body.removeAttribute('aria-owns');
            };
        }
    };
}]);
