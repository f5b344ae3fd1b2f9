// The page for Internet Explorer 9 and older, which the wizard's libraries do
// not support: Hebrew only, no dialogs. It does not ask which browsers run;
// it closes them all (the terms screen warns about that). Like the wizard, it
// shows the removal for the address #remove and the status of every store
// for #check.
(function (window, $) {
    // The poll timer.
    var getInfo = null;
    var removalStarted = false;
    var checking = false;

    // The program's store names and their labels; a name not listed appears
    // as the program gives it.
    var storeLabels = {
        'ca files': 'קובצי התעודה של Kestrune',
        'program': 'התוכנה של Kestrune (אפליקציות ותכונות)',
        'windows': 'מאגר התעודות של Windows',
        'firefox': 'Firefox',
        'nodejs': 'Node.js',
        'git': 'Git',
        'composer': 'Composer',
        'java': 'Java',
        'google drive': 'Google Drive',
        'google drive for desktop': 'Google Drive למחשב',
        'thunderbird': 'Thunderbird',
        'python': 'Python',
        'wsl': 'הפצות WSL'
    };
    // The states a check reports: the label and the class that colours it.
    var storeStates = {
        'trusted': ['התעודה מותקנת', 'state-trusted'],
        'not trusted': ['התעודה אינה מותקנת', 'state-not-trusted'],
        'absent': ['לא קיים במחשב זה', 'state-absent']
    };

    // The program's own store is the program itself, installed or not.
    var programStates = {
        'trusted': ['מותקנת', 'state-trusted'],
        'not trusted': ['אינה מותקנת', 'state-not-trusted'],
        'absent': storeStates.absent
    };

    // A store after a removal, by the check that follows it; a store the
    // removal could not clean reads so whatever the check says.
    var removalStates = {
        'trusted': ['עדיין סומך על התעודה', 'state-not-trusted'],
        'not trusted': ['אין תעודה של Kestrune', 'state-trusted'],
        'absent': storeStates.absent
    };
    var notRemoved = ['לא הוסרה', 'state-not-trusted'];

    function has(table, key) {
        return Object.prototype.hasOwnProperty.call(table, key);
    }

    function storeLabel(name) {
        return has(storeLabels, name) ? storeLabels[name] : String(name);
    }

    // The live region, which screen readers read out as it changes: each
    // finished step of a run and its outcome, the check's summary.
    function announce(text) {
        $('#announcer').text(text);
    }

    function announceStep(lines) {
        var done = (lines || []).length;
        if (done > 0) {
            announce('שלב ' + done + ' הסתיים');
        }
    }

    function showLog(target, lines) {
        var log = $(target).empty();
        $.each(lines || [], function (index, line) {
            $('<p></p>').text(line).appendTo(log);
        });
    }

    function showInstallationInfo(info) {
        if (!info || typeof info !== 'object') {
            return;
        }
        showLog('#log', info.log);
        announceStep(info.log);
        if (info.finish === true) {
            window.clearInterval(getInfo);
            if (info.error) {
                // Plain text: the record's texts are never markup.
                $('#error-message').text(info.error);
                $('#error').show();
                announce('שגיאה! לא הצלחנו להתקין את תעודת האבטחה');
            } else {
                $('#finish').show();
                announce('ההתקנה הסתיימה בהצלחה');
            }
        }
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

    function showRemovalInfo(info) {
        if (!info || typeof info !== 'object') {
            return;
        }
        showLog('#remove-log', info.log);
        announceStep(info.log);
        if (info.finish !== true) {
            return;
        }
        window.clearInterval(getInfo);
        $('#removing-note').hide();
        var failed = $.isArray(info.failed) ? info.failed : [];
        var outcome = info.error ? 'שגיאה בהסרת התעודה' : 'התעודה הוסרה בהצלחה';
        announce(outcome);
        showRemovalRows(failed, outcome);
        if (!info.error) {
            $('#removed').show();
            return;
        }
        var list = $('#failed-store-list').empty();
        $.each(failed, function (index, name) {
            $('<li></li>').text(storeLabel(name)).appendTo(list);
        });
        $('#failed-stores').toggle(failed.length > 0);
        $('#remove-failed').show();
    }

    window.removeCertificate = function () {
        if (removalStarted) {
            return;
        }
        removalStarted = true;
        $('#remove').hide();
        $('#removing').show();
        // The reply is empty, which jQuery cannot parse as the JSON it is
        // labelled: whatever it makes of it, the removal has started.
        $.post('/remove').always(function () {
            getInfo = window.setInterval(function () {
                $.post('/get-installation-info', showRemovalInfo);
            }, 100);
        });
    };

    // The state of a store's row on the status screen: [text, class].
    function checkState(store) {
        var states = store.name === 'program' ? programStates : storeStates;
        return has(states, store.state) ? states[store.state] : [String(store.state), ''];
    }

    // Fills the table body `rows` with a row per store, its state by
    // `stateOf`; the counts of the stores that trust the CA and of those
    // not on the machine.
    function fillRows(rows, stores, stateOf) {
        var table = $(rows).empty();
        var counts = { trusted: 0, absent: 0 };
        $.each(stores, function (index, store) {
            var entry = store || {};
            var state = stateOf(entry);
            counts.trusted += entry.state === 'trusted' ? 1 : 0;
            counts.absent += entry.state === 'absent' ? 1 : 0;
            $('<tr class="store"></tr>')
                .append($('<td class="store-name"></td>').text(storeLabel(entry.name)))
                .append($('<td></td>').append($('<span class="store-state"></span>').addClass(state[1]).text(state[0])))
                .appendTo(table);
        });
        counts.present = stores.length - counts.absent;
        counts.absentText = counts.absent > 0 ? 'לא קיימים במחשב זה: ' + counts.absent + '.' : '';
        return counts;
    }

    function showStores(stores) {
        var counts = fillRows('#store-table', stores, checkState);
        var summary = counts.trusted + ' מתוך ' + counts.present + ' רכיבים סומכים על תעודת האבטחה של Kestrune.';
        $('#store-summary').text(summary).show();
        $('#store-summary-absent').text(counts.absentText).show();
        $('#store-head').show();
        announce(summary + ' ' + counts.absentText);
    }

    // Where each store stands after the removal, under its outcome; without
    // an answer the outcome and the log stand alone.
    function showRemovalRows(failed, outcome) {
        $.ajax({ type: 'POST', url: '/check-stores', dataType: 'json' }).done(function (reply) {
            if (!reply || !$.isArray(reply.stores)) {
                return;
            }
            var counts = fillRows('#removal-rows', reply.stores, function (store) {
                if ($.inArray(store.name, failed) >= 0) {
                    return notRemoved;
                }
                return store.name === 'program' ? checkState(store) :
                    has(removalStates, store.state) ? removalStates[store.state] : [String(store.state), ''];
            });
            var summary = counts.trusted === 0 ? 'אף רכיב במחשב זה אינו סומך על תעודת האבטחה של Kestrune.' :
                counts.trusted + ' מתוך ' + counts.present + ' רכיבים עדיין סומכים על תעודת האבטחה של Kestrune.';
            $('#removal-summary').text(summary);
            $('#removal-summary-absent').text(counts.absentText);
            $('#removal-result').show();
            announce(outcome + ' ' + summary + ' ' + counts.absentText);
        });
    }

    function checkFailed() {
        $('#check-failed').show();
        announce('הבדיקה לא הושלמה');
    }

    window.checkStores = function () {
        if (checking) {
            return;
        }
        checking = true;
        $('#store-table').empty();
        $('#store-summary').hide();
        $('#store-summary-absent').hide();
        $('#store-head').hide();
        $('#check-failed').hide();
        announce('בודק את הרכיבים...');
        $('#checking').show();
        $('#check-again').attr('disabled', 'disabled');
        $.ajax({ type: 'POST', url: '/check-stores', dataType: 'json' }).done(function (reply) {
            if (reply && $.isArray(reply.stores)) {
                showStores(reply.stores);
            } else {
                checkFailed();
            }
        }).fail(checkFailed).always(function () {
            checking = false;
            $('#checking').hide();
            $('#check-again').removeAttr('disabled');
        });
    };

    // The screen's name, on the page and in the window's title.
    function setTitle(text) {
        $('#logo h2').text(text);
        window.document.title = text;
    }

    // Read before the view arrives: the page's address decides what it shows.
    var mode = window.location.hash;
    $.ajax({ url: 'old-browser/view.html', dataType: 'html' }).done(function (html) {
        $('#old-browser').html(html);
        if (mode === '#remove') {
            setTitle('הסרת תעודת אבטחה - Kestrune');
            $('#terms').hide();
            $('#remove').show();
        } else if (mode === '#check') {
            setTitle('מצב תעודת אבטחה - Kestrune');
            $('#terms').hide();
            $('#check').show();
            window.checkStores();
        }
    });
})(window, window.jQuery);
