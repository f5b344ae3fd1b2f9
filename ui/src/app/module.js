// The wizard's module. ngAnimate is loaded for Angular Material, which needs
// it; ngMaterial pulls it in on its own.
angular.module('app', ['ngMaterial', 'ngAria']);

// Angular Material's stylesheet travels inside app.js (so the program serves
// one script and nothing else for the wizard). It goes at the end of the head
// so that its rules come after style.css in the cascade.
(function () {
    var style = document.createElement('style');
    style.type = 'text/css';
    style.setAttribute('data-source', 'angular-material');
    style.appendChild(document.createTextNode(materialStylesheet));
    document.getElementsByTagName('head')[0].appendChild(style);
})();
