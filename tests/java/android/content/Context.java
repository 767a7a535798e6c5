package android.content;

/** Stands in for the app's activity that the companion classes take. */
public class Context {}
