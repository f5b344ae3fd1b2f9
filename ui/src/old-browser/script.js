// The page for Internet Explorer 9 and older, which the wizard's libraries do
// not support: Hebrew only, no dialogs. It does not ask which browsers run;
// it closes them all (the terms screen warns about that). Like the wizard, it
// shows the removal for the address #remove, the status of every store
// for #check, and that status after a repair for #repair.
(function (window, $) {
    // The poll timer.
    var getInfo = null;
    var removalStarted = false;
    var checking = false;
    // The repair screen's outcome in words, once the repair has ended.
    var repairDone = '';

    // The program's store names and their Hebrew labels, from its table of
    // stores (/stores, asked once before the first rows); a name it does not
    // give appears as the program gives it.
    var storeLabels = {};
    var storesAsked = null;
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

    // What a repair did, by its outcome; "put back" names the stores.
    var repairTexts = {
        'nothing to put back': 'לא היה צורך בתיקון.',
        'nothing installed': 'התעודה אינה מותקנת במחשב זה: לא היה מה לתקן.',
        'failed': 'התיקון לא הושלם.'
    };

    function storeLabel(name) {
        return has(storeLabels, name) ? storeLabels[name] : String(name);
    }

    // Calls `then` once the table has answered (or could not): the rows
    // are drawn with whatever labels it gave.
    function withStoreLabels(then) {
        if (storesAsked === null) {
            storesAsked = $.ajax({ type: 'POST', url: '/stores', dataType: 'json' }).done(function (reply) {
                var stores = reply && $.isArray(reply.stores) ? reply.stores : [];
                $.each(stores, function (index, store) {
                    if (store && typeof store.name === 'string' && typeof store.he === 'string' && store.he !== '') {
                        storeLabels[store.name] = store.he;
                    }
                });
            });
        }
        storesAsked.always(then);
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
        withStoreLabels(function () {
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
        });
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

    // A repair ({outcome, putBack}) in words; '' for an outcome the page
    // does not know.
    function repairText(repair) {
        if (!repair || typeof repair !== 'object') {
            return '';
        }
        if (repair.outcome === 'put back' && $.isArray(repair.putBack)) {
            // Past a few the rest are counted (the rows show each), so that
            // the sentence keeps to two lines.
            var named = Math.min(repair.putBack.length, 3);
            var labels = [];
            $.each(repair.putBack.slice(0, named), function (index, name) {
                labels.push(storeLabel(name));
            });
            var more = repair.putBack.length - named;
            return 'התעודה הותקנה מחדש ב: ' + labels.join(', ') + (more > 0 ? ' ועוד ' + more : '') + '.';
        }
        return has(repairTexts, repair.outcome) ? repairTexts[repair.outcome] : '';
    }

    // The repair's outcome by its last line (see the wizard's service.js).
    function repairOutcomeOf(info) {
        var log = $.isArray(info.log) ? info.log : [];
        var last = log.length > 0 ? String(log[log.length - 1]) : '';
        var putBack = 'repair: put back ';
        if (info.error) {
            return { outcome: 'failed' };
        }
        if (last === 'repair: nothing to put back') {
            return { outcome: 'nothing to put back' };
        }
        if (last === 'repair: nothing installed, nothing to do') {
            return { outcome: 'nothing installed' };
        }
        if (last.indexOf(putBack) === 0 && last.length > putBack.length) {
            return { outcome: 'put back', putBack: last.substring(putBack.length).split(', ') };
        }
        return { outcome: 'failed' };
    }

    // When the last repair ran and what it did, under the rows; its time
    // alone when the repair just ended says the same above them.
    function showLastRepair(repair) {
        var text = repairText(repair);
        if (text === '' || typeof repair.time !== 'string') {
            $('#last-repair').hide();
            return;
        }
        $('#last-repair-time').text(repair.time);
        $('#last-repair-outcome').text(text === repairDone ? '' : text);
        $('#last-repair').show();
    }

    function showStores(stores, lastRepair) {
        var counts = fillRows('#store-table', stores, checkState);
        var summary = counts.trusted + ' מתוך ' + counts.present + ' רכיבים סומכים על תעודת האבטחה של Kestrune.';
        $('#store-summary').text(summary).show();
        $('#store-summary-absent').text(counts.absentText).show();
        $('#store-head').show();
        $('#store-region').show();
        showLastRepair(lastRepair);
        announce((repairDone ? repairDone + ' ' : '') + summary + ' ' + counts.absentText);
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
        $('#store-region').hide();
        $('#last-repair').hide();
        $('#check-failed').hide();
        announce('בודק את הרכיבים...');
        $('#checking').show();
        $('#check-again').attr('disabled', 'disabled');
        withStoreLabels(function () {
            $.ajax({ type: 'POST', url: '/check-stores', dataType: 'json' }).done(function (reply) {
                if (reply && $.isArray(reply.stores)) {
                    showStores(reply.stores, reply.lastRepair);
                } else {
                    checkFailed();
                }
            }).fail(checkFailed).always(function () {
                checking = false;
                $('#checking').hide();
                $('#check-again').removeAttr('disabled');
            });
        });
    };

    function showRepairInfo(info) {
        if (!info || typeof info !== 'object' || info.finish !== true) {
            return;
        }
        window.clearInterval(getInfo);
        // The stores put back are named by the table's labels, asked here
        // the first time.
        withStoreLabels(function () {
            var outcome = repairOutcomeOf(info);
            repairDone = repairText(outcome);
            $('#repairing').hide();
            $('#repair-outcome').text(repairDone).toggleClass('repair-failed', outcome.outcome === 'failed').show();
            $('#check-again').show();
            $('#check-close').show();
            window.checkStores();
        });
    }

    // The repair runs first; the status screen checks once it has ended.
    function repair() {
        $('#checking').hide();
        $('#check-again').hide();
        $('#check-close').hide();
        $('#repairing').show();
        announce('מתקן את הרכיבים...');
        // Like the removal's, the reply is empty.
        $.post('/repair').always(function () {
            getInfo = window.setInterval(function () {
                $.post('/get-installation-info', showRepairInfo);
            }, 100);
        });
    }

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
        } else if (mode === '#repair') {
            setTitle('תיקון תעודת אבטחה - Kestrune');
            $('#terms').hide();
            $('#check').show();
            repair();
        }
    });
})(window, window.jQuery);
