package org.ridedeck.test.empty;

/** A host activity with no GetInstance and no radio methods at all. */
public class AppActivity {
}
