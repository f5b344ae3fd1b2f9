// The page for Internet Explorer 9 and older, which the wizard's libraries do
// not support: Hebrew only, no dialogs. It does not ask which browsers run;
// it closes them all (the terms screen warns about that).
(function (window, $) {
    // The poll timer.
    var getInfo = null;

    function showInstallationInfo(info) {
        if (!info || typeof info !== 'object') {
            return;
        }
        if (info.finish === true) {
            window.clearInterval(getInfo);
            if (info.error) {
                // Plain text: the record's texts are never markup.
                $('#error-message').text(info.error);
                $('#error').show();
            } else {
                $('#finish').show();
            }
        }
        var log = $('#log').empty();
        $.each(info.log || [], function (index, line) {
            $('<p></p>').text(line).appendTo(log);
        });
    }

    window.accept = function () {
        $('#terms').hide();
        $('#install').show();
        // Browsers close while the installation already runs.
        $.post('/close-browsers');
        $.post('/install');
        getInfo = window.setInterval(function () {
            // The program labels the reply application/json, so jQuery parses it.
            $.post('/get-installation-info', showInstallationInfo);
        }, 100);
    };

    window.shutdown = function (completeReg) {
        $.post(completeReg === true ? '/complete-reg' : '/shutdown');
    };

    $.ajax({ url: 'old-browser/view.html', dataType: 'html' }).done(function (html) {
        $('#old-browser').html(html);
    });
})(window, window.jQuery);
